#pragma once
// Storage-folder operations: the task files in "inbox" and "archive" and the member list in
// "members.json". Every call works on whole files and keeps nothing between calls.

#include "task/folder.hpp"
#include "task/members.hpp"
#include "task/records.hpp"
#include "task/slug.hpp"
#include "task/task_file.hpp"
