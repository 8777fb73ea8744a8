/*
 * Decompresses the built-in pages on demand. PageTable::load finds the entry whose path equals the
 * request, runs its compressed bytes through brotli_decompress, and returns the bytes with the
 * entry's MIME type. The decoder writes into a string that grows 64 KiB at a time, so the output
 * size never has to be known in advance.
 */
#include "main/page_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace jorvel {

// Generated at build time from src/index.html.
namespace embedded {
std::span<const std::uint8_t> index_html_br() noexcept;
}

namespace {

constexpr std::size_t kDecodeChunk = 64 * 1024;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Error{"Brotli decoder could not be created"};
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  while (true) {
    const std::size_t used = out.size();
    out.resize(used + kDecodeChunk);
    std::size_t available_out = kDecodeChunk;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Cuts the unused tail of the chunk, so out holds only decoded bytes: for 100 KiB of output,
    // the first round fills 64 KiB, and the second writes 36 KiB and drops 28 KiB.
    out.resize(used + (kDecodeChunk - available_out));
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream with input left over is refused rather than ignored.
        if (available_in != 0) return Error{"Brotli data is followed by extra bytes"};
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The chunk was full; the next round adds another one.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was consumed but the stream never finished, so the data was cut short.
        return Error{"Brotli data ends too early"};
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error{std::string("Brotli data is corrupt: ") +
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))};
    }
  }
}

Result<std::optional<platform::Page>> PageTable::load(std::string_view path) const {
  for (const auto& entry : entries_) {
    // Paths compare exactly, case included, and the first matching entry wins.
    if (entry.path != path) continue;
    auto bytes = brotli_decompress(entry.brotli);
    if (!bytes) return Error{bytes.error()};
    return std::optional<platform::Page>(
        platform::Page{std::move(bytes).value(), std::string(entry.mime_type)});
  }
  // An unknown path gives an empty optional, not an error, so callers can tell a missing page from
  // broken data.
  return std::optional<platform::Page>();
}

PageTable embedded_page_table() {
  return PageTable({{"/index.html", embedded::index_html_br(), "text/html; charset=utf-8"}});
}

}  // namespace jorvel
