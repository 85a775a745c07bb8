// Font choices with graceful fall-back: the first installed family wins.
#include "ui/fonts.h"

#include <QStringList>

namespace zorbin_ui {

// Builds fonts from ordered family lists; the style hint guides Qt's choice when no listed family
// is installed. UiFontNarrow starts from UiFont and so shares its size, weight and hint. Sizes are
// in pixels, so they do not follow the screen's logical DPI.
QFont UiFont(int pixel_size, bool bold) {
  QFont font(QStringLiteral("Tahoma"));
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

QFont UiFontNarrow(int pixel_size, bool bold) {
  QFont font = UiFont(pixel_size, bold);
  // Replaces the whole list, so the narrow faces are tried before the regular-width Liberation
  // Sans.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Liberation Sans")});
  return font;
}

QFont FixedFont(int pixel_size, bool bold) {
  QFont font(QStringLiteral("Liberation Mono"));
  font.setFamilies(
      {QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

}  // namespace zorbin_ui
