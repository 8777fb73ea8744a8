#pragma once

#include <string>
#include <string_view>

namespace jorvel::task {

// The part of a new task file's name made from its title: its first 30 characters, each one
// that is neither alphanumeric (Unicode Alphabetic, or general category Nd, Nl or No) nor "-"
// replaced by "_"; "task" for an empty title. Never holds a separator, a dot, a colon or a space.
std::string slug(std::string_view title);

}  // namespace jorvel::task
