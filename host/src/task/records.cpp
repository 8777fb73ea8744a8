#include "task/records.hpp"

#include <array>
#include <utility>

#include "base/json_errors.hpp"

namespace jorvel::task {
namespace {

template <class Record>
using Field = std::pair<std::string_view, std::string Record::*>;

constexpr std::array<Field<Member>, 3> kMemberFields{{
    {"name", &Member::name},
    {"yomi", &Member::yomi},
    {"icon", &Member::icon},
}};

template <class Record, std::size_t N>
Json record_json(const Record& record, const std::array<Field<Record>, N>& fields) {
  Json object = Json::object();
  for (const auto& [key, member] : fields) object[key] = record.*member;
  return object;
}

// Reads the known keys of an object into `record`; other keys are passed over whatever they hold.
// `first_seen` tells whether the key of the first field was present.
template <class Record, std::size_t N>
Result<void> read_fields(const Json& value, std::string_view record_kind,
                         const std::array<Field<Record>, N>& fields, Record& record,
                         bool& first_seen) {
  // Neither record has a positional form: the page always sends objects, so anything else,
  // arrays included, is refused.
  if (!value.is_object()) return Error{invalid_type_text(value, record_kind)};
  for (const auto& [key, field_value] : value.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i].first) continue;
      if (!field_value.is_string()) return Error{invalid_type_text(field_value, "a string")};
      record.*fields[i].second = field_value.template get<std::string>();
      if (i == 0) first_seen = true;
      break;
    }
  }
  return {};
}

}  // namespace

Json Task::to_json() const { return record_json(*this, kTaskFields); }

Result<Task> Task::from_json(const Json& value) {
  Task task;
  bool file_seen = false;
  if (auto read = read_fields(value, "struct Task", kTaskFields, task, file_seen); !read) {
    return Error{read.error()};
  }
  return task;
}

Json Member::to_json() const { return record_json(*this, kMemberFields); }

Result<Member> Member::from_json(const Json& value) {
  Member member;
  bool name_seen = false;
  if (auto read = read_fields(value, "struct Member", kMemberFields, member, name_seen); !read) {
    return Error{read.error()};
  }
  if (!name_seen) return Error{missing_field_text("name")};
  return member;
}

}  // namespace jorvel::task
