// Button pictures drawn in a 16 × 16 design grid.
#include "ui/glyphs.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zorbin_ui {
namespace {

// Paints the button pictures as vector shapes and turns them into images on request. GlyphImage
// clears a transparent image, scales the painter and calls the one Draw function its glyph
// selects; GlyphIcon does this at two sizes for one icon. The Draw functions work in design units
// from 0 to 16, y downwards, and know nothing of pixels. Each relies on getting a fresh painter
// and leaves its own pen and brush behind.
const QColor kGreen(0x1E, 0x9E, 0x2E);
const QColor kGreenDark(0x0E, 0x6A, 0x1A);
const QColor kBlue(0x1F, 0x5F, 0xD0);
const QColor kBlueDark(0x10, 0x3A, 0x8C);
const QColor kRed(0xD8, 0x22, 0x22);
const QColor kRedDark(0x8C, 0x10, 0x10);
const QColor kGrey(0x50, 0x50, 0x50);

void DrawBootLoader(QPainter& p) {
  QPainterPath arrow;
  arrow.moveTo(8, 1);
  arrow.lineTo(14, 7);
  arrow.lineTo(10.5, 7);
  arrow.lineTo(10.5, 11);
  arrow.lineTo(5.5, 11);
  arrow.lineTo(5.5, 7);
  arrow.lineTo(2, 7);
  arrow.closeSubpath();
  p.setPen(QPen(kGreenDark, 1));
  p.setBrush(kGreen);
  p.drawPath(arrow);
  // With the pen still on, the bar would get the arrow's green outline, half a unit beyond its
  // rectangle on each side.
  p.setPen(Qt::NoPen);
  p.setBrush(kGrey);
  p.drawRect(QRectF(2, 12.5, 12, 2.5));
}

void DrawReset(QPainter& p) {
  QFont font(QStringLiteral("DejaVu Sans"));
  // Replaces the family given to the constructor: Tahoma is tried first, the others stand in where
  // it is absent.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  // A pixel size, not points, leaves the letter's size to the painter's scale alone: 15 pixels at
  // scale 1, 30 at scale 2.
  font.setPixelSize(15);
  font.setBold(true);
  p.setFont(font);
  p.setPen(kBlue);
  p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("R"));
}

void DrawOpenFolder(QPainter& p) {
  // Back of the folder with its tab.
  QPainterPath back;
  back.moveTo(1, 3);
  back.lineTo(6, 3);
  back.lineTo(7.5, 4.5);
  back.lineTo(13, 4.5);
  back.lineTo(13, 13.5);
  back.lineTo(1, 13.5);
  back.closeSubpath();
  p.setPen(QPen(QColor(0x9A, 0x74, 0x10), 1));
  p.setBrush(QColor(0xE8, 0xB8, 0x30));
  p.drawPath(back);
  // Front flap, opened forwards.
  QPainterPath front;
  front.moveTo(3.5, 7);
  front.lineTo(15.5, 7);
  front.lineTo(13, 13.5);
  front.lineTo(1, 13.5);
  front.closeSubpath();
  // Only the brush changes, so the flap keeps the outline of the back. It is drawn second to cover
  // the back's lower part.
  p.setBrush(QColor(0xFF, 0xD8, 0x60));
  p.drawPath(front);
}

void DrawFloppy(QPainter& p) {
  QPainterPath body;
  body.moveTo(1.5, 1.5);
  body.lineTo(12.5, 1.5);
  body.lineTo(14.5, 3.5);
  body.lineTo(14.5, 14.5);
  body.lineTo(1.5, 14.5);
  body.closeSubpath();
  // A pen one unit wide is centred on the path: the edge at 1.5 covers 1 to 2, whole pixels even
  // at scale 1.
  p.setPen(QPen(kBlueDark, 1));
  p.setBrush(kBlue);
  p.drawPath(body);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD8, 0xDC, 0xE0));  // shutter
  p.drawRect(QRectF(4, 2, 7, 4.5));
  p.setBrush(kBlueDark);
  p.drawRect(QRectF(8.5, 2.5, 1.5, 3.5));
  p.setBrush(Qt::white);  // label
  p.drawRect(QRectF(3.5, 8.5, 9, 5.5));
  p.setPen(QPen(QColor(0x90, 0x90, 0x90), 0.8));
  p.drawLine(QPointF(4.5, 10.5), QPointF(11.5, 10.5));
  p.drawLine(QPointF(4.5, 12.5), QPointF(11.5, 12.5));
}

void DrawTick(QPainter& p) {
  QPen pen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  QPainterPath tick;
  tick.moveTo(2.5, 8.5);
  tick.lineTo(6.5, 12.5);
  tick.lineTo(13.5, 3.5);
  // No brush has been set, so the path stays an open stroke; a brush would fill the triangle
  // between its ends.
  p.drawPath(tick);
}

void DrawCross(QPainter& p) {
  QPen pen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawReadKey(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kGrey);
  p.drawRect(QRectF(1, 2, 2.5, 12));  // the bar on the left
  QPainterPath arrow;
  arrow.moveTo(4.5, 8);
  arrow.lineTo(9.5, 3);
  arrow.lineTo(9.5, 6);
  arrow.lineTo(15, 6);
  arrow.lineTo(15, 10);
  arrow.lineTo(9.5, 10);
  arrow.lineTo(9.5, 13);
  arrow.closeSubpath();
  p.setPen(QPen(kGreenDark, 1));
  p.setBrush(kGreen);
  p.drawPath(arrow);
}

void DrawSendKey(QPainter& p) {
  QPainterPath arrow;
  arrow.moveTo(15, 8);
  arrow.lineTo(9, 2);
  arrow.lineTo(9, 5.5);
  arrow.lineTo(1.5, 5.5);
  arrow.lineTo(1.5, 10.5);
  arrow.lineTo(9, 10.5);
  arrow.lineTo(9, 14);
  arrow.closeSubpath();
  p.setPen(QPen(kBlueDark, 1));
  p.setBrush(kBlue);
  p.drawPath(arrow);
}

}  // namespace

// `scale` must be at least 1: at 0 the image is null and cannot be painted on.
QImage GlyphImage(Glyph glyph, int scale) {
  QImage image(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, which would show wherever the glyph paints nothing.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // From here one design unit is `scale` pixels: at scale 2 the point (8, 1) lands on (16, 2).
  p.scale(scale, scale);
  switch (glyph) {
    case Glyph::BootLoader:
      DrawBootLoader(p);
      break;
    case Glyph::Reset:
      DrawReset(p);
      break;
    case Glyph::OpenFolder:
      DrawOpenFolder(p);
      break;
    case Glyph::Floppy:
      DrawFloppy(p);
      break;
    case Glyph::Tick:
      DrawTick(p);
      break;
    case Glyph::Cross:
      DrawCross(p);
      break;
    case Glyph::ReadKey:
      DrawReadKey(p);
      break;
    case Glyph::SendKey:
      DrawSendKey(p);
      break;
  }
  // Ends the painting before the image is handed out, so that no painter is active on it any more.
  p.end();
  return image;
}

// The larger picture is drawn afresh, not enlarged, so its edges stay sharp. QPixmap needs the GUI
// application object to exist already.
QIcon GlyphIcon(Glyph glyph) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(GlyphImage(glyph, 1)));
  icon.addPixmap(QPixmap::fromImage(GlyphImage(glyph, 2)));
  return icon;
}

}  // namespace zorbin_ui
