/*
 * Tests serialize and parse of task files. A task file has front matter between "---" lines and
 * then the body. serialize writes a fixed key layout and trims the body. quote and unquote handle
 * values, and unquote accepts bare and half-quoted text. parse accepts only text that begins
 * exactly with "---\n", allows CRLF on later lines, skips unknown or malformed lines, lets a later
 * key win, reads a missing status as open and takes the file from its second argument.
 */
#include "task/task_file.hpp"

#include <gtest/gtest.h>

namespace jorvel::task {
namespace {

constexpr const char* kIdeographicSpace = "\u3000";

TEST(TaskFile, WritesTheFixedLayout) {
  // serialize ignores the file field and writes an empty status as open. It trims white space from
  // the start and end of the whole body and writes it after a blank line with one final LF: "\n
  // 本文\n二行目  \n\n" becomes "本文\n二行目\n".
  const Task task{"inbox/ignored.md", "佐藤", "鈴木", "a \"b\" c\\d", "2026-02-03", "[x](https://e.example/?q=1)",
                  "", "2026-01-02T03:04:05.120+09:00", "\n  本文\n二行目  \n\n"};
  EXPECT_EQ(serialize(task),
            "---\n"
            "from: \"佐藤\"\n"
            "to: \"鈴木\"\n"
            "title: \"a \\\"b\\\" c\\\\d\"\n"
            "due: \"2026-02-03\"\n"
            "ref: \"[x](https://e.example/?q=1)\"\n"
            "status: open\n"
            "created: \"2026-01-02T03:04:05.120+09:00\"\n"
            "---\n"
            "\n"
            "本文\n二行目\n");
  // An empty body still leaves the blank line and a final LF after the closing "---".
  EXPECT_EQ(serialize(Task{}),
            "---\nfrom: \"\"\nto: \"\"\ntitle: \"\"\ndue: \"\"\nref: \"\"\nstatus: open\ncreated: \"\"\n---\n\n\n");
  Task done;
  done.status = "done";
  EXPECT_NE(serialize(done).find("\nstatus: done\n"), std::string::npos);
}

TEST(TaskFile, QuoteEscapesOnlyBackslashAndQuote) {
  EXPECT_EQ(quote(""), "\"\"");
  // Only the backslash and the quote get a backslash; tab and newline stay raw.
  EXPECT_EQ(quote("a\\\"b"), "\"a\\\\\\\"b\"");
  EXPECT_EQ(quote("tab\there\nnl"), "\"tab\there\nnl\"");
}

// unquote drops the quotes only when both ends have one. A backslash is dropped and the byte after
// it kept, so a bare "C:\Users\me" loses its backslashes, and a lone trailing backslash
// disappears.
TEST(TaskFile, UnquoteTable) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"\"\"", ""},
      {"\"  padded  \"", "  padded  "},
      {"bare", "bare"},
      {"C:\\Users\\me", "C:Usersme"},
      {"\"C:\\\\Users\\\\me\"", "C:\\Users\\me"},
      {"\"open", "\"open"},
      {"end\"", "end\""},
      {"\"\\\"", ""},  // quotes go, then the lone trailing backslash
      {"\"", "\""},
      {"\\n", "n"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      // Runs between escapes: an escaped backslash is not an escape of its own, and the byte
      // after a backslash may start a multi-byte character.
      {"a\\\\\\b\\", "a\\b"},
      {"\\\\\\", "\\"},
      {"x\\\u3042y", "x\u3042y"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(unquote(value), text) << value;
}

TEST(TaskFile, RoundTripKeepsEverySingleLineField) {
  const std::string space = kIdeographicSpace;
  const Task task{"", "  from  ", "to:with:colons", "\\back\\slash\"", "", "https://a.example:8080/x?y=z",
                  "", "2026-12-31T23:59:59.999999999-03:30", space + "\n body \n" + space};
  // Reading back turns the empty status into "open", trims the ideographic spaces and newlines so
  // the body is just "body", and sets file from the path given to parse.
  const auto back = parse(serialize(task), "archive/t.md");
  ASSERT_TRUE(back.has_value());
  Task expected = task;
  expected.file = "archive/t.md";
  expected.status = "open";
  expected.body = "body";
  EXPECT_EQ(*back, expected);
}

TEST(TaskFile, ReadsLenientFrontMatter) {
  // Bare values are trimmed and "due:" reads as empty. The later "to" wins. "Title", "file" and
  // "body" in the front matter are ignored, as are lines without a colon, so file stays
  // "inbox/x.md".
  const auto task = parse(
      "---\n"
      "title:   bare value with spaces   \n"
      "Title: \"capitals are other keys\"\n"
      "created: 2026-01-02T03:04:05+09:00\n"
      "ref: \"https://a.example/x\"\n"
      "due:\n"
      "from: \"\"\n"
      "to: \"first\"\n"
      "to: \"second\"\n"
      "file: \"archive/forged.md\"\n"
      "body: \"not the body\"\n"
      "no colon here\n"
      "  # comment: with colon\n"
      "---\n"
      "the body\n",
      "inbox/x.md");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(*task, (Task{"inbox/x.md", "", "second", "bare value with spaces", "", "https://a.example/x",
                         "open", "2026-01-02T03:04:05+09:00", "the body"}));
}

TEST(TaskFile, RepeatedKeyWithEscapesReplacesTheEarlierValueWhole) {
  // The later, shorter title replaces the longer escaped one entirely, with no leftover bytes.
  const auto task = parse("---\ntitle: \"long \\\\ earlier value\"\ntitle: \"c\\\"d\"\n---\n", "f");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->title, "c\"d");
}

TEST(TaskFile, StatusReadsAsStored) {
  // An empty status stays empty; only a missing status reads as "open".
  EXPECT_EQ(parse("---\nstatus:\n---\n", "f")->status, "");
  EXPECT_EQ(parse("---\nstatus: waiting\n---\n", "f")->status, "waiting");
  EXPECT_EQ(parse("---\ntitle: x\n---\n", "f")->status, "open");
}

TEST(TaskFile, MultiLineTitleDoesNotReadBack) {
  Task task;
  task.title = "a\nb";
  const std::string text = serialize(task);
  // serialize writes the newline inside the quotes, and parse then reads only the first line,
  // keeping the unmatched quote: "\"a".
  EXPECT_NE(text.find("title: \"a\nb\"\n"), std::string::npos);
  EXPECT_EQ(parse(text, "f")->title, "\"a");
}

TEST(TaskFile, WhatIsAndIsNotATaskFile) {
  const struct {
    std::string_view text;
    std::optional<std::string> body;  // nothing: not a task file
  } cases[] = {
      {"", std::nullopt},
      {"---", std::nullopt},
      {"---\n", std::nullopt},
      {"---\n---\n", std::nullopt},  // the opening line's LF is not searched
      {"\xEF\xBB\xBF---\n\n---\n", std::nullopt},
      {" ---\n\n---\n", std::nullopt},
      {"---\r\ntitle: x\r\n---\r\n", std::nullopt},
      {"# Just a note\n", std::nullopt},
      {"---\n\n---\n", ""},
      {"---\ntitle: x\n---", ""},
      {"---\ntitle: x\n----\nmore\n", "-\nmore"},
      {"---\ntitle: x\n---\nbody\n---\nstill body\n", "body\n---\nstill body"},
      {"---\ntags: a\n---\nnote\n", "note"},
      {"---\na\n---trailing text\nnext\n", "trailing text\nnext"},
  };
  // The search for the closing "---" starts after the opening line's LF, so "---\n---\n" has none.
  // A BOM, a leading space or a CRLF on the first line means it is not a task file. A closing line
  // that starts with "---" ends the front matter, and the rest of that line begins the body:
  // "----" leaves "-".
  for (const auto& [text, body] : cases) {
    const auto task = parse(text, "inbox/f.md");
    ASSERT_EQ(task.has_value(), body.has_value()) << text;
    if (task) {
      EXPECT_EQ(task->body, *body) << text;
      EXPECT_EQ(task->status, "open");
      EXPECT_EQ(task->file, "inbox/f.md");
    }
  }
}

TEST(TaskFile, LaterLinesMayEndInCrLf) {
  // The opening line must end in LF alone; later lines may end in CRLF, whose CR is dropped from
  // values and body.
  const auto task = parse("---\r\n", "f");
  EXPECT_FALSE(task.has_value());
  const auto crlf = parse("---\ntitle: \"t\"\r\nstatus: done\r\nto: x\r\n---\r\nbody\r\n", "f");
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->title, "t");
  EXPECT_EQ(crlf->status, "done");
  EXPECT_EQ(crlf->to, "x");
  EXPECT_EQ(crlf->body, "body");
}

TEST(TaskFile, TrimsUnicodeWhiteSpaceOnly) {
  // U+3000, U+00A0, U+2028 and U+0085 are white space; U+200B (zero width space) and U+FEFF
  // are not.
  const auto task = parse("---\ntitle: \u3000\u00a0t\u2028\u0085\n---\n\u3000\n\u200bbody\ufeff\n\u3000", "f");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->title, "t");
  // The body is trimmed of U+3000 at both ends, but the zero width space and U+FEFF stay.
  EXPECT_EQ(task->body, "\u200bbody\ufeff");
}

}  // namespace
}  // namespace jorvel::task
