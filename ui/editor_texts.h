// The texts and numbers of the key and baud-rate editors: the initial list
// lines, the coefficient of a baud-rate entry and the validity of what an
// edit holds before it may enter a list line.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace zorbin_ui {

// One factor per baud line; the factor follows the line, not the rate.
inline constexpr std::array<std::uint8_t, 8> CoefficientFactors{95, 95, 95, 95, 95, 94, 93, 91};

// The coefficient of baud line `line` (0-7) for `rate` bit/s:
// q = factor × 737280 / rate, c = (65536 − q) mod 65536. Empty for rate 0,
// a line outside 0-7, and rates so low that q no longer fits 16 bits (the
// device would count a wrapped, wrong divisor).
std::optional<std::uint16_t> Coefficient(int line, std::uint32_t rate);
// The list form of a coefficient: low byte then high byte, "80E3" for 0xE380.
QString KoefListForm(std::uint16_t coefficient);

// "1. FFFFFFFFFFFFFFFF" … "8. FFFFFFFFFFFFFFFF".
QStringList ErasedKeyLines();
// "1. 008E - 2400" … "8. BAFD - 115200".
QStringList DefaultSpeedLines();

// Exactly `digits` hexadecimal digits.
bool IsHexText(const QString& text, int digits);
// A decimal rate of 1 to 6 digits; 0 when the text is not one.
std::uint32_t RateOf(const QString& text);

// The edits whose typing the key filters judge.
enum class EditField { Key, Coefficient, Rate };

// The status line when the filter of `field` dropped `typed`: the field was
// full (`at_limit`), or the character is not one it takes.
QString RejectedCharacterText(EditField field, QChar typed, bool at_limit);

// The lowest rate whose coefficient on baud line `line` (0-7) fits 16 bits.
std::uint32_t LowestRate(int line);

// The status line for a rate text that gives no coefficient on `line`
// ("" when it gives one, or when there is nothing to say yet: an empty
// field or no selected line).
QString RateRefusalText(const QString& rate_text, int line);

}  // namespace zorbin_ui
