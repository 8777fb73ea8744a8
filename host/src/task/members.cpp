#include "task/members.hpp"

#include <sys/stat.h>

#include "base/json_errors.hpp"
#include "base/json_reader.hpp"
#include "task/file_io.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kMembersFile = "members.json";
constexpr int kIndent = 2;

Result<Member> read_entry(const Json& element) {
  if (element.is_string()) return Member{element.get<std::string>(), {}, {}};
  // Nothing writes a member as an array, so no positional form is read either.
  if (element.is_array()) return Error{invalid_type_text(element, "struct Member")};
  return Member::from_json(element);
}

}  // namespace

Result<std::vector<Member>> read_members(const std::string& root) {
  const std::string path = join_path(root, kMembersFile);
  // No file (or no folder, or a link that leads nowhere) is an empty list, not a failure.
  if (!check_path(path) || !path_exists(path)) return std::vector<Member>{};
  const auto text = read_text(path);
  if (!text) return Error{text.error()};
  const auto json = parse_json(*text);
  if (!json) return Error{json.error()};
  if (!json->is_array()) {
    const std::size_t start = text->find_first_not_of(" \t\n\r");
    return Error{invalid_type_text(*json, "a sequence") + json_place_text(*text, start + 1)};
  }
  std::vector<Member> members;
  members.reserve(json->size());
  for (const Json& element : *json) {
    auto member = read_entry(element);
    if (!member) return Error{member.error()};
    members.push_back(std::move(*member));
  }
  return members;
}

Result<void> write_members(const std::string& root, const std::vector<Member>& members) {
  if (auto made = create_dir_all(root); !made) return made;
  Json list = Json::array();
  for (const Member& member : members) list.push_back(member.to_json());
  return replace_file(join_path(root, kMembersFile),
                      list.dump(kIndent, ' ', false, Json::error_handler_t::strict));
}

}  // namespace jorvel::task
