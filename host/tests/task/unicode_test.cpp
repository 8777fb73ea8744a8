#include "task/unicode.hpp"

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

namespace jorvel::task {
namespace {

// Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode "best practice" that
// browsers and most languages' lossy decoders follow). File names in listings and the folder
// picker's path both go through this.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/home/共有", "/home/共有"},
      {"", ""},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC3", fffd},                                   // truncated at the end
      {"\xE3\x81", fffd},                               // truncated 3-byte sequence: one subpart
      {"\xE3\x81z", fffd + "z"},
      {"\xF0\x9F\x98", fffd},                           // truncated 4-byte sequence
      {"\xC0\xAF", fffd + fffd},                        // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong 3-byte: E0 80 is no prefix
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xFF\xFE", fffd + fffd},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBE"},                 // U+FFFE: a noncharacter, yet valid
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << ::testing::PrintToString(c.in);
  }
}

// The validity check skips ASCII eight bytes at a time: a bad byte must be found wherever it
// stands relative to those words.
TEST(LossyUtf8, FindsABadByteAtEveryOffset) {
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text[at] = 'a';
    text.replace(at, 1, "あ");
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    text.resize(at + 2);  // "あ" cut short at the end
    EXPECT_FALSE(is_valid_utf8(text)) << at;
  }
}

// Exactly the White_Space property: the information separators U+001C to U+001F, which some
// libraries count as space, stay; so do U+180E, U+200B and U+FEFF, which are not White_Space.
TEST(Trim, RemovesWhiteSpacePropertyCharactersOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\t\n\v\f\r x \t\n\v\f\r", "x"},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
      {"\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F"},
      {"\u180Ex\u200B", "\u180Ex\u200B"},
      {"\uFEFFx", "\uFEFFx"},
      {"a \u3000 b", "a \u3000 b"},
      {" \u3000 ", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // a stray byte is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace jorvel::task

namespace jorvel::task {
namespace {

// Texts past 2 and 4 GiB: lengths and offsets must not be cut to 32 bits. The text is a sparse
// mapping, so only the pages at its two ends ever take memory.
TEST(Trim, WorksOnTextsPastFourGibibytes) {
  for (const std::size_t size : {(std::size_t{1} << 31) + 4096, (std::size_t{1} << 32) + 4096}) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* text = static_cast<char*>(mapped);
    std::memcpy(text, "\u3000 a", 5);
    std::memcpy(text + size - 5, "b \u3000", 5);
    const std::string_view trimmed = trim(std::string_view(text, size));
    EXPECT_EQ(static_cast<const void*>(trimmed.data()), static_cast<const void*>(text + 4)) << size;
    EXPECT_EQ(trimmed.size(), size - 8) << size;
    ::munmap(mapped, size);
  }
}

}  // namespace
}  // namespace jorvel::task
