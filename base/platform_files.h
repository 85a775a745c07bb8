// The two file-system calls the frame trace needs that each platform spells
// differently: a private append-only file, and the local time of day.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace Platform {

// Opens `path` for appending, creating it readable by its owner only (it may
// carry key codes). Never inherited by a started program. nullptr on failure,
// with the system's text in `error`.
std::FILE* OpenPrivateAppend(const std::string& path, std::string* error);

// The local calendar time of `when`; false when it cannot be had.
bool LocalTime(std::time_t when, std::tm* out);

}  // namespace Platform
