#pragma once
// What the tests of moves share, those racing other copies and people and those replaying sync
// tools and stalls: a task file's text, hooks installed for one test, the whole content of a
// storage folder, and its task files as a sync tool sees them.

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"
#include "task/records.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task::testing {

inline constexpr const char* kCreated = "2026-05-06T07:08:09.123+09:00";
inline constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";
inline constexpr const char* kChangedMeanwhile = "Resource temporarily unavailable (os error 11)";

inline std::string task_text(const std::string& title, const std::string& status = "open",
                             const std::string& created = kCreated) {
  Task task;
  task.title = title;
  task.status = status;
  task.created = created;
  task.body = "note";
  return serialize(task);
}

// Installs hooks for one test and removes them at its end, whatever happens.
class Hooks {
 public:
  explicit Hooks(StoreHooks hooks) { set_store_hooks(std::move(hooks)); }
  ~Hooks() { set_store_hooks({}); }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;
};

// A hook that acts the first time the store meets `step`, and never again.
inline std::function<void(StoreStep, const std::string&)> once_at(
    StoreStep step, std::function<void(const std::string&)> act) {
  auto done = std::make_shared<bool>(false);
  return [=](StoreStep met, const std::string& path) {
    if (met == step && !*done) {
      *done = true;
      act(path);
    }
  };
}

// Saves as many editors do: a new file renamed over the old one.
inline void save_by_rename(const std::string& path, const std::string& text) {
  write_file(path + ".swp", text);
  ASSERT_EQ(::rename((path + ".swp").c_str(), path.c_str()), 0);
}

// Every name in the storage folder and its two sub-folders: hidden ones (claims, locks,
// temporary files) included.
inline std::vector<std::string> everything(const TempDir& dir) {
  std::vector<std::string> all;
  for (const std::string& name : names_in(dir.path())) {
    if (name == "inbox" || name == "archive") {
      for (const std::string& inside : names_in(dir / name))
        all.push_back(std::string(name).append("/").append(inside));
    } else {
      all.push_back(name);
    }
  }
  return all;
}

// The task files of a storage folder as a sync tool sees them: "inbox/x.md" to its content.
using Tree = std::map<std::string, std::string>;

inline Tree tree_of(const std::string& root) {
  Tree tree;
  for (const char* sub : {"inbox", "archive"}) {
    const std::string folder = std::string(root).append("/").append(sub);
    for (const std::string& name : names_in(folder)) {
      if (name.ends_with(".md") && !name.starts_with("~$"))
        tree[std::string(sub).append("/").append(name)] = read_file(std::string(folder).append("/").append(name));
    }
  }
  return tree;
}

}  // namespace jorvel::task::testing
