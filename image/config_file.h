// The configuration file (*.cfg): the settings of the DeviceImage as 51 lines
// of ASCII text with CR LF, written safely and read back with the tool's own
// line-oriented value lookup. Window thread only, with the engine idle.
#pragma once

#include <string>
#include <vector>

namespace Zorbin_data {

// The 51 lines of the file from the DeviceImage, in their fixed order, each
// ended by CR LF. The caller has already taken the key and baud-rate lists
// into the image.
std::string ConfigurationText();

// The name the save writes to: the chosen name unless its extension (from
// the last point of its last path component on, any letter case) is ".cfg",
// in which case ".cfg" is appended to the whole name.
std::string ConfigFileName(const std::string& chosen);

// Replaces the file at `path` by `text` without ever destroying the previous
// file: a temporary file in the same folder is written completely, flushed to
// disk and renamed over the target. On any failure the temporary file is
// removed, the old file stays as it was, false is returned and `error` (when
// given) receives the system's error text.
bool WriteConfigurationFile(const std::string& path, const std::string& text,
                            std::string* error = nullptr);

struct LoadResult {
  bool ok = false;
  std::string error;  // empty when ok
};

// Reads the file and stores the values found into the DeviceImage, each at
// once, in the fixed lookup order. A file that cannot be read, or a value
// that is not a decimal number where one is needed, stops the load
// (ok == false, error holds the text to show); values stored before the fault
// stay. Nothing is thrown.
LoadResult LoadConfigurationFile(const std::string& path);
// The same for a text already in memory (lines split on LF, one trailing CR
// of each line removed).
LoadResult LoadConfigurationText(const std::string& text);

// The value lookup of the load: the first line containing `section` starts
// the section, which ends before the next line containing "["; within it the
// first line containing `key` and longer than it holds the value (the rest of
// the line after as many characters as `key` has). False when not found.
bool FindConfigValue(const std::vector<std::string>& lines, const std::string& section,
                     const std::string& key, std::string* value);

}  // namespace Zorbin_data
