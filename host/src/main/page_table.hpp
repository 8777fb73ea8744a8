#pragma once
// The pages built into the executable, stored Brotli-compressed and decompressed only when the
// web view asks for one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/shell_context.hpp"

namespace jorvel {

class PageTable final : public platform::PageSource {
 public:
  struct Entry {
    std::string_view path;                  // "/index.html"
    std::span<const std::uint8_t> brotli;  // constant data, referenced in place
    std::string_view mime_type;
  };

  explicit PageTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  Result<std::optional<platform::Page>> load(std::string_view path) const override;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The program's page table: "/index.html", the page compressed at build time.
PageTable embedded_page_table();

// RFC 7932 Brotli data to its original bytes; an error for data that is corrupt or cut short.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace jorvel
