// Editor texts and the baud-rate coefficient.
#include "ui/editor_texts.h"

#include "image/presentation.h"
#include "image/text_forms.h"

namespace zorbin_ui {

// Turns edited text into checked numbers and list lines without keeping any state. RateOf yields a
// rate or 0, Coefficient refuses that 0, and KoefListForm puts an accepted result into list form.
std::optional<std::uint16_t> Coefficient(int line, std::uint32_t rate) {
  if (line < 0 || line >= static_cast<int>(CoefficientFactors.size()) || rate == 0) return std::nullopt;
  const std::uint32_t q = CoefficientFactors[static_cast<std::size_t>(line)] * 737280u / rate;
  if (q > 65535u) return std::nullopt;
  // The modulo matters only for q = 0, where 65536 would not fit the result.
  return static_cast<std::uint16_t>((65536u - q) % 65536u);
}

QString KoefListForm(std::uint16_t coefficient) {
  return QString::fromStdString(Zorbin_data::KoefListText(coefficient));
}

QStringList ErasedKeyLines() {
  QStringList lines;
  for (int k = 0; k < Zorbin_data::kKeyCount; ++k)
    lines << QString::fromStdString(Zorbin_data::KeyLine(k, Zorbin_data::kErasedKeyText));
  return lines;
}

QStringList DefaultSpeedLines() {
  return {QStringLiteral("1. 008E - 2400"),  QStringLiteral("2. 00C7 - 4800"),  QStringLiteral("3. 80E3 - 9600"),
          QStringLiteral("4. 00ED - 14400"), QStringLiteral("5. C0F1 - 19200"), QStringLiteral("6. F4F8 - 38400"),
          QStringLiteral("7. 5AFB - 57600"), QStringLiteral("8. BAFD - 115200")};
}

bool IsHexText(const QString& text, int digits) {
  if (text.size() != digits) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool hex = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
    if (!hex) return false;
  }
  return true;
}

std::uint32_t RateOf(const QString& text) {
  if (text.isEmpty() || text.size() > 6) return 0;
  // toUInt alone would also accept surrounding spaces.
  for (const QChar c : text)
    if (c.unicode() < u'0' || c.unicode() > u'9') return 0;
  return text.toUInt();
}

}  // namespace zorbin_ui
