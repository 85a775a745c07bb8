// The words zorbin-cli says things in: the settings-file loader's texts in
// English, what a step was doing in plain words, help text wrapped to the
// terminal, the nearest name for a typo, and the SHA-256 that names a
// settings file in the station's log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorbin_cli {

// The loader's message (Russian, for the window) in English. A text this
// tool does not know is kept, marked as the window's words.
std::string EnglishLoadError(const std::string& message);

// What the step `step` (its name, as the trace has it) with `argument` was
// doing: "reading the baud-rate table".
std::string StepActivity(const std::string& step, std::uint8_t argument);

// `text` broken at blanks into lines of at most `width` characters (a word
// longer than that stands alone); lines after the first start with
// `indent` blanks. Line breaks in `text` are kept.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent = 0);

// The candidate nearest to `typed` by edit distance, when near enough to be
// what was meant; "" otherwise.
std::string Nearest(const std::string& typed, const std::vector<std::string>& candidates);

// The SHA-256 of `data`, 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& data);

}  // namespace zorbin_cli
