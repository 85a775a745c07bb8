// The configuration file (*.cfg): the settings of the DeviceImage as 51 lines
// of ASCII text with CR LF, written safely and read back with the tool's own
// line-oriented value lookup. Window thread only, with the engine idle.
#pragma once

#include <cstddef>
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
// given) receives the system's error text. An existing file keeps its owner,
// group and permissions; one the user may not write is not replaced; a
// symbolic link is followed and kept. Where the rename would lose something
// (a folder the user may not write, a file with other hard links, an owner
// the user cannot give the new file) the file is written in place, its old
// text put back if that write fails.
bool WriteConfigurationFile(const std::string& path, const std::string& text, std::string* error = nullptr);

struct LoadResult {
  bool ok = false;
  std::string error;  // empty when ok
  // The line of the file (1 = the first) whose value stopped the load; 0 when
  // no single line is to blame (the file could not be read, or held nothing).
  int line = 0;
  // Not one line of the file was a value the load looks for: the file is no
  // settings file, and nothing was changed (ok == false, error says so).
  bool nothing_found = false;
};

// Reads the file and takes the values found into the DeviceImage, in the
// fixed lookup order. The values are gathered in a copy of the image and
// taken only when the whole file loaded: a file that cannot be read, a value
// that is not a decimal number where one is needed, or a file without a
// single known line stops the load (ok == false, error holds the text to
// show, line the line at fault) and changes nothing. Nothing is thrown.
LoadResult LoadConfigurationFile(const std::string& path);
// The same for a text already in memory. Lines end at LF, CR LF or a lone
// CR. Choices where the file holds what the tool never writes: Mode, Key or
// Speed outside 0-5 / 0-7 (after taking the low 8 bits) keep the field; a
// key value of other than 16 characters keeps the key; a Koef value of more
// than four characters or with a character that is not a hexadecimal digit
// keeps the entry's Koef. Numbers: an optional sign and decimal digits within
// 32 bits, no blanks; anything else stops the load with
// "\"<value>\" - недопустимое целое значение".
LoadResult LoadConfigurationText(const std::string& text);

// The value lookup of the load: the first line containing `section` starts
// the section, which ends before the next line containing "["; within it the
// first line containing `key` and longer than it holds the value (the rest of
// the line after as many characters as `key` has). False when not found.
// `line_index` (when given) receives the index in `lines` of the line that
// held the value.
bool FindConfigValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                     std::string* value, std::size_t* line_index = nullptr);

}  // namespace Zorbin_data
