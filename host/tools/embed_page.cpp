// Build step: turns a file into a C++ source that holds its bytes as constant data, either as they
// are ("raw") or compressed with Brotli ("brotli"), behind one function returning a span. The
// program then references the data in place and never reads its source tree at run time.
//
// Usage: embed_page raw|brotli <input> <output.cpp> <qualified::function_name>

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;
constexpr int kBytesPerLine = 16;

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool brotli_compress(const std::string& input, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;  // 0 means "too large to bound"; never for a page
  std::vector<std::uint8_t> buffer(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                            &size, buffer.data()) != BROTLI_TRUE) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return true;
}

// "a::b::name" -> namespace "a::b", function "name".
void split_name(const std::string& qualified, std::string& ns, std::string& fn) {
  const auto pos = qualified.rfind("::");
  if (pos == std::string::npos) {
    ns.clear();
    fn = qualified;
  } else {
    ns = qualified.substr(0, pos);
    fn = qualified.substr(pos + 2);
  }
}

std::string source_text(const std::string& data, const std::string& qualified,
                        const std::string& input_path) {
  std::string ns;
  std::string fn;
  split_name(qualified, ns, fn);
  std::ostringstream out;
  out << "// Generated at build time from " << input_path << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "namespace {\nconstexpr std::uint8_t kData[] = {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % kBytesPerLine == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
  }
  // An empty file still needs one element for a valid array; the span excludes it.
  if (data.empty()) out << " 0";
  out << "\n};\n}  // namespace\n\n"
      << "std::span<const std::uint8_t> " << fn << "() noexcept {\n"
      << "  return {kData, " << data.size() << "u};\n}\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_page raw|brotli <input> <output.cpp> <qualified::function>\n";
    return kUsageStatus;
  }
  const std::string mode = argv[1];
  const std::string input_path = argv[2];
  const std::string output_path = argv[3];
  if (mode != "raw" && mode != "brotli") {
    std::cerr << "embed_page: unknown mode '" << mode << "'\n";
    return kUsageStatus;
  }
  std::string input;
  if (!read_file(input_path, input)) {
    std::cerr << "embed_page: cannot read " << input_path << "\n";
    return kFailureStatus;
  }
  std::string data = input;
  if (mode == "brotli" && !brotli_compress(input, data)) {
    std::cerr << "embed_page: Brotli compression of " << input_path << " failed\n";
    return kFailureStatus;
  }
  const std::string text = source_text(data, argv[4], input_path);
  // Written only when it changed, so an unchanged page does not rebuild what includes it.
  std::string previous;
  if (read_file(output_path, previous) && previous == text) return 0;
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "embed_page: cannot write " << output_path << "\n";
    return kFailureStatus;
  }
  return 0;
}
