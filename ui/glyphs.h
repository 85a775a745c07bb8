// The 16 × 16 button pictures of the main window, drawn with QPainter on a
// transparent background (no image files to ship or to lose).
#pragma once

#include <QIcon>
#include <QImage>

namespace zorbin_ui {

enum class Glyph {
  BootLoader,  // green arrow up over a bar
  Reset,       // blue letter R
  OpenFolder,  // open folder
  Floppy,      // floppy disk
  Tick,        // green tick
  Cross,       // red cross
  ReadKey,     // arrow pointing left to a bar
  SendKey,     // blue arrow pointing right
};

// The picture at `scale` times 16 × 16 pixels, with alpha.
QImage GlyphImage(Glyph glyph, int scale = 1);
// The picture at 16 × 16 and 32 × 32 (for high-density screens).
QIcon GlyphIcon(Glyph glyph);

}  // namespace zorbin_ui
