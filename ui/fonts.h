// The window's two font families, named explicitly: a Tahoma-like face for
// captions and a fixed-width face metric-compatible with Courier New for the
// lists, edits and the memo (the fontconfig default monospace family can
// change when other packages are installed).
#pragma once

#include <QFont>

namespace zorbin_ui {

QFont UiFont(int pixel_size, bool bold = false);
// The same face where a row of captions must fit a designed width.
QFont UiFontNarrow(int pixel_size, bool bold = false);
QFont FixedFont(int pixel_size, bool bold = false);

}  // namespace zorbin_ui
