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

// A value of the file that would not reach the image as it stands. Every
// value the load takes is judged; the window and zorbin-cli differ only in
// which of these they refuse (LoadRule).
enum class FileFault {
  NotDecimal,   // Mode, Key, Speed, an option or Baud: no decimal number within 32 bits
  OutOfRange,   // Mode outside 0-5, Key or Speed outside 0-7, also in its low 8 bits
  HighBits,     // Mode, Key or Speed in range only in its low 8 bits
  NotABit,      // an option other than 0 or 1
  InexactRate,  // a Baud that is no multiple of 100 from 0 to 6553500
  KeyLength,    // a key value of other than 16 characters
  KeyDigit,     // a key value of 16 characters, not all of them hexadecimal digits
  KoefShort,    // a Koef of one to three hexadecimal digits
  KoefLength,   // a Koef of more than four characters
  KoefDigit,    // a Koef of up to four characters with one that is no hexadecimal digit
};

// Whether the window's load has a fixed rule that turns such a value into
// field contents (the low bits, the remainder dropped, the pairs that are
// digits, the bytes a short Koef reaches), and so converts it and says so,
// rather than refusing the file.
bool LoadConverts(FileFault fault);

struct FileFinding {
  int line = 0;       // 1 = the first line of the file
  std::string text;   // the line as it stands
  std::string key;    // its key without "=": "Mode", "OnPwr", "Key3", "Baud", "Koef"
  std::string value;  // the value as the lookup took it from the line
  FileFault fault = FileFault::NotDecimal;
  // What the field holds after a load that converted it, in the file's form
  // ("5", "0", "2400", "FFFF123456789ABC", "01AB"); empty otherwise.
  std::string stored;
};

// For zorbin-cli: line 3: "Mode=9": the mode must be 0 to 5
std::string EnglishFindingText(const FileFinding& finding);
// Why the window refuses the file, without the line number it shows beside:
// "«Mode=9»: режим должен быть от 0 до 5"; a value that is no number keeps
// the conversion's own words, "\"abc\" - недопустимое целое значение".
std::string RussianRefusalText(const FileFinding& finding);
// What the window's load made of a converted value: "строка 3 «Mode=261» → 5".
std::string RussianConversionText(const FileFinding& finding);

enum class LoadRule {
  // The window's: a value that no fixed rule converts stops the load; the
  // others are converted and listed in `findings`.
  Window,
  // zorbin-cli's: any finding stops the load, so that a converter receives
  // exactly what the file states or nothing.
  Exact,
};

struct LoadResult {
  bool ok = false;
  std::string error;  // empty when ok
  // The line of the file (1 = the first) whose value stopped the load; 0 when
  // no single line is to blame (the file could not be read, or held nothing).
  int line = 0;
  // Not one line of the file was a value the load looks for: the file is no
  // settings file, and nothing was changed (ok == false, error says so).
  bool nothing_found = false;
  // Every value that would not reach the image as it stands, in line order;
  // after a load that succeeded, the values it converted.
  std::vector<FileFinding> findings;
};

// Reads the file and takes the values found into the DeviceImage, in the
// fixed lookup order. The values are gathered in a copy of the image and
// taken only when the whole file loaded: a file that cannot be read, a value
// the rule refuses, or a file without a single known line stops the load
// (ok == false, error holds the text to show, line the line at fault) and
// changes nothing. Nothing is thrown.
LoadResult LoadConfigurationFile(const std::string& path, LoadRule rule = LoadRule::Window);
// The same for a text already in memory. Lines end at LF, CR LF or a lone
// CR. Numbers: an optional sign and decimal digits within 32 bits, no
// blanks. Where the file holds what the tool never writes, the window's rule
// refuses what the file format leaves open (Mode outside 0-5 or Key or Speed
// outside 0-7 in their low 8 bits, a key value of other than 16 characters,
// a Koef of more than four characters or with a character that is no
// hexadecimal digit) and converts the rest by the format's rules.
LoadResult LoadConfigurationText(const std::string& text, LoadRule rule = LoadRule::Window);

// The value lookup of the load: the first line containing `section` starts
// the section, which ends before the next line containing "["; within it the
// first line containing `key` and longer than it holds the value (the rest of
// the line after as many characters as `key` has). False when not found.
// `line_index` (when given) receives the index in `lines` of the line that
// held the value.
bool FindConfigValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                     std::string* value, std::size_t* line_index = nullptr);

}  // namespace Zorbin_data
