/*
 * Tests how Task and Member turn into JSON and back. to_json writes a fixed key order, checked
 * through compact_text. from_json takes only known keys and skips unknown ones, and rejects a
 * value of the wrong kind with an exact message. The json helper turns test text into a Json
 * value, so each case is written as readable JSON text.
 */
#include "task/records.hpp"

#include <gtest/gtest.h>

#include "base/json_reader.hpp"

namespace jorvel::task {
namespace {

// A parse error marks the test failed but still returns an empty Json, so the from_json call under
// test runs on that value instead of crashing.
Json json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Json();
}

// Even a default Task writes every key with an empty string, which fixes the order of all nine
// keys when no field has a value.
TEST(TaskJson, WritesAllNineKeysInFieldOrder) {
  EXPECT_EQ(compact_text(Task{}.to_json()),
            R"({"file":"","from":"","to":"","title":"","due":"","ref":"","status":"","created":"","body":""})");
  const Task task{"inbox/a.md", "佐藤", "鈴木", "見積もり🙂", "2026-01-31", "https://x.example/a/b",
                  "open", "2026-01-01T09:00:00+09:00", "1行目\n2行目"};
  EXPECT_EQ(compact_text(task.to_json()),
            "{\"file\":\"inbox/a.md\",\"from\":\"佐藤\",\"to\":\"鈴木\",\"title\":\"見積もり🙂\","
            "\"due\":\"2026-01-31\",\"ref\":\"https://x.example/a/b\",\"status\":\"open\","
            "\"created\":\"2026-01-01T09:00:00+09:00\",\"body\":\"1行目\\n2行目\"}");
}

TEST(TaskJson, EscapesOnlyQuoteBackslashAndControlCharacters) {
  Task task;
  task.body = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11);
  const std::string text = compact_text(task.to_json());
  EXPECT_NE(text.find(R"("body":"\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f" R"(")"), std::string::npos) << text;
  // And it reads back unchanged.
  const auto back = Task::from_json(json(text));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, task);
}

TEST(TaskJson, ReadsKnownKeysAndPassesOverTheRest) {
  // Keys match case-sensitively, so "Title" is skipped and "title" is read. "root", "rootName" and
  // "extra" are passed over even when nested. The missing "file" and "created" read as empty
  // strings.
  const auto task = Task::from_json(json(
      R"({"root":"/x","rootName":7,"Title":"no","from":"a","to":"b","title":"t","due":"d",)"
      R"("ref":"r","status":"open","body":" b ","extra":{"deep":[1]}})"));
  ASSERT_TRUE(task.ok()) << task.error();
  EXPECT_EQ(*task, (Task{"", "a", "b", "t", "d", "r", "open", "", " b "}));

  // An empty object gives a default Task, so every Task key is optional.
  const auto empty = Task::from_json(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Task{});
}

TEST(TaskJson, RefusesValuesOfTheWrongKind) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"title":"t","due":null})", "invalid type: null, expected a string"},
      {R"({"body":5})", "invalid type: integer `5`, expected a string"},
      {R"({"file":["a"]})", "invalid type: sequence, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct Task"},
      {"true", "invalid type: boolean `true`, expected struct Task"},
      {"null", "invalid type: null, expected struct Task"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Task"},
      // Nothing sends a task as an array, so it has no positional form.
      {R"(["inbox/a.md","a"])", "invalid type: sequence, expected struct Task"},
  };
  // Input that is not an object names "struct Task" as expected, while a bad field value names "a
  // string". The error texts are compared whole.
  for (const auto& [text, error] : cases) {
    const auto task = Task::from_json(json(text));
    ASSERT_FALSE(task.ok()) << text;
    EXPECT_EQ(task.error(), error) << text;
  }
}

TEST(MemberJson, WritesThreeKeysAndReadsAMissingIconAsEmpty) {
  // A missing icon reads as empty, yet to_json still writes the icon key.
  const auto member = Member::from_json(json(R"({"name":"山田","yomi":"やまだ"})"));
  ASSERT_TRUE(member.ok()) << member.error();
  EXPECT_EQ(*member, (Member{"山田", "やまだ", ""}));
  EXPECT_EQ(compact_text(member->to_json()), R"({"name":"山田","yomi":"やまだ","icon":""})");
}

TEST(MemberJson, NameMustBePresentButMayBeEmpty) {
  const struct {
    const char* json;
    const char* error;  // nullptr: read without complaint
  } cases[] = {
      {"{}", "missing field `name`"},
      {R"({"Name":"a","yomi":"b"})", "missing field `name`"},
      {R"({"name":""})", nullptr},
      {R"({"name":"a","name":"b"})", nullptr},
      {R"({"name":"a","icon":3})", "invalid type: integer `3`, expected a string"},
      // A wrong value fails before the missing name is noticed.
      {R"({"icon":false})", "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected struct Member"},
      {"7", "invalid type: integer `7`, expected struct Member"},
      {R"(["a","b","c"])", "invalid type: sequence, expected struct Member"},
  };
  for (const auto& [text, error] : cases) {
    const auto member = Member::from_json(json(text));
    // A null error means the case only has to read without complaint.
    if (error == nullptr) {
      EXPECT_TRUE(member.ok()) << text << ": " << member.error();
    } else {
      ASSERT_FALSE(member.ok()) << text;
      EXPECT_EQ(member.error(), error) << text;
    }
  }
  // When a key repeats, the later value wins: "b" replaces "a".
  EXPECT_EQ(Member::from_json(json(R"({"name":"a","name":"b"})"))->name, "b");
}

}  // namespace
}  // namespace jorvel::task
