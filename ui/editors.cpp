// The key and baud-rate editors of the main window: copying list lines into
// the edits, writing edited values back, erasing, reordering, defaults and
// the coefficient computed from the rate. Nothing here talks to the device.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <string>
#include <string_view>

#include "image/presentation.h"
#include "image/text_forms.h"
#include "ui/controls.h"
#include "ui/editor_texts.h"
#include "ui/mainform.h"
#include "ui/mainhandler.h"

using zorbin_ui::IsHexText;

namespace {

namespace zd = Zorbin_data;

// The list lines are ASCII, cut and built by the image's line forms.
std::string Std(const QString& text) { return text.toStdString(); }
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString LinePrefix(const QString& line) { return Q(zd::LinePrefix(Std(line))); }
QString LineNumber(const QString& line) { return Q(zd::LineNumber(Std(line))); }
QString KeyOfLine(const QString& line) { return Q(zd::KeyOfLine(Std(line))); }

}  // namespace

// ------------------------------------------------------------ key page

void TForm1::SetBitBtn6Armed(bool armed) {
  bitbtn6_armed_ = armed;
  UpdateBitBtn6();
}

// "Применить" writes Edit1 into the selected line; a key of fewer than 16
// digits would shift every later field of the line, so it needs a full key.
void TForm1::UpdateBitBtn6() { BitBtn6->setEnabled(bitbtn6_armed_ && IsHexText(Edit1->text(), 16)); }

void TForm1::Edit1Change() {
  BitBtn9->setEnabled(IsHexText(Edit1->text(), 16));
  UpdateBitBtn6();
}

void TForm1::FollowKeySelection() {
  // The number beside the field is the line "Применить" writes to.
  const int selected = ListBox1->ItemIndex();
  Label1->setText(selected >= 0 ? LineNumber(ListBox1->Line(selected)) : QStringLiteral("x."));
  Label1->adjustSize();
}

void TForm1::FollowSpeedSelection() {
  const int selected = ListBox2->ItemIndex();
  Label6->setText(selected >= 0 ? LineNumber(ListBox2->Line(selected)) : QStringLiteral("x."));
  Label6->adjustSize();
}

void TForm1::MarkActiveLines() {
  const zd::DeviceImage& image = zd::Image();
  ListBox1->SetMarkedLine(image.Key < zd::kKeyCount ? image.Key : -1, QStringLiteral("активный ключ"));
  ListBox2->SetMarkedLine(image.Speed < zd::kSpeedCount ? image.Speed : -1, QStringLiteral("активная скорость"));
}

void TForm1::Edit1Click() {
  ListBox1->SetItemIndex(-1);
  SetBitBtn6Armed(false);
  BitBtn7->setEnabled(false);
}

void TForm1::ListBox1Click() {
  const int selected = ListBox1->ItemIndex();
  if (selected >= 0) {
    UpDown1->SetPosition(selected);
    UpDown1->Tag = selected;
  }
  BitBtn9->setEnabled(true);
  BitBtn7->setEnabled(true);
  if (IsHexText(Edit1->text(), 16)) SetBitBtn6Armed(true);
  Mainhandler::StopSendingOnSelection(*this);
}

void TForm1::ListBox1DblClick() {
  const int selected = ListBox1->ItemIndex();
  if (selected < 0) return;
  const QString line = ListBox1->Line(selected);
  Edit1->setText(KeyOfLine(line));
  Label1->setText(LineNumber(line));
  Label1->adjustSize();
  if (IsHexText(Edit1->text(), 16)) SetBitBtn6Armed(true);
}

void TForm1::UpDown1Click() {
  const int s = ListBox1->ItemIndex();
  if (s < 0) {
    UpDown1->SetPosition(UpDown1->Tag);
    return;
  }
  const int t = UpDown1->Position();
  const QString line_t = ListBox1->Line(t);
  const QString line_s = ListBox1->Line(s);
  ListBox1->SetLine(t, LinePrefix(line_t) + KeyOfLine(line_s));
  ListBox1->SetLine(s, LinePrefix(line_s) + KeyOfLine(line_t));
  ListBox1->SetItemIndex(t);
  UpDown1->Tag = t;
}

void TForm1::BitBtn6Click() {
  const int selected = ListBox1->ItemIndex();
  if (selected < 0 || !IsHexText(Edit1->text(), 16)) return;
  ListBox1->SetLine(selected, Q(zd::KeyLine(selected, Std(Edit1->text().toUpper()))));
}

void TForm1::BitBtn7Click() {
  const int selected = ListBox1->ItemIndex();
  if (selected < 0) return;
  ListBox1->SetLine(selected, Q(zd::KeyLine(selected, zd::kErasedKeyText)));
}

void TForm1::BitBtn13Click() { BitBtn5ClickClear(); }

void TForm1::BitBtn5ClickClear() {
  ListBox1->SetLines(zorbin_ui::ErasedKeyLines());
  ListBox1->SetItemIndex(-1);
  BitBtn7->setEnabled(false);
  SetBitBtn6Armed(false);
}

// ------------------------------------------------------------ baud page

void TForm1::SetBitBtn10Armed(bool armed) {
  bitbtn10_armed_ = armed;
  UpdateBitBtn10();
}

// "Применить" needs a coefficient of four digits (the line's fixed
// positions) and a rate whose coefficient does not wrap on the selected line.
void TForm1::UpdateBitBtn10() {
  bool usable = IsHexText(Edit4->text(), 4);
  const std::uint32_t rate = zorbin_ui::RateOf(Edit3->text());
  const int selected = ListBox2->ItemIndex();
  if (rate == 0) usable = false;
  if (usable && selected >= 0 && !zorbin_ui::Coefficient(selected, rate)) usable = false;
  BitBtn10->setEnabled(bitbtn10_armed_ && usable);
}

void TForm1::Edit3Change() {
  const QString text = Edit3->text();
  const int selected = ListBox2->ItemIndex();
  const std::uint32_t rate = zorbin_ui::RateOf(text);
  if (!text.isEmpty() && rate != 0 && selected >= 0) {
    if (const auto c = zorbin_ui::Coefficient(selected, rate)) Edit4->setText(zorbin_ui::KoefListForm(*c));
  }
  UpdateBitBtn10();
  TellRate();
}

void TForm1::TellRate() {
  const int selected = ListBox2->ItemIndex();
  const QString refusal = zorbin_ui::RateRefusalText(Edit3->text(), selected);
  if (!refusal.isEmpty()) {
    SetStatus(refusal);
    rate_refused_ = true;
  } else if (rate_refused_) {
    // The refusal no longer holds: the line says so rather than keep it.
    rate_refused_ = false;
    if (selected >= 0 && !Edit3->text().isEmpty())
      SetStatus(QStringLiteral("Скорость %1 бит/с: коэффициент %2 для строки %3.")
                    .arg(Edit3->text(), Edit4->text())
                    .arg(selected + 1));
  }
}

void TForm1::ListBox2Click() { SetBitBtn10Armed(true); }

void TForm1::ListBox2DblClick() {
  const int selected = ListBox2->ItemIndex();
  if (selected >= 0) {
    const QString line = ListBox2->Line(selected);
    const QSignalBlocker blocker(Edit3);
    const std::string text = Std(line);
    Label6->setText(Q(zd::LineNumber(text)));
    Label6->adjustSize();
    Edit4->setText(Q(zd::KoefOfLine(text)));
    Edit3->setText(Q(zd::RateOfLine(text)));
  }
  SetBitBtn10Armed(true);
}

void TForm1::BitBtn10Click() {
  const int selected = ListBox2->ItemIndex();
  if (selected < 0) return;
  const std::uint32_t rate = zorbin_ui::RateOf(Edit3->text());
  if (rate < 1 || !zorbin_ui::Coefficient(selected, rate)) {
    const QString refusal = zorbin_ui::RateRefusalText(Edit3->text(), selected);
    SetStatus(refusal.isEmpty() ? QStringLiteral("Скорость не задана: введите её в бит/с.") : refusal);
    return;
  }
  if (!IsHexText(Edit4->text(), 4)) {
    SetStatus(QStringLiteral("Коэффициент «%1» не принят: нужны 4 шестнадцатеричные цифры.").arg(Edit4->text()));
    return;
  }
  ListBox2->SetLine(selected, Q(zd::SpeedLine(selected, Std(Edit4->text().toUpper()), Std(Edit3->text()))));
}

void TForm1::BitBtn5Click() {
  const int selected = ListBox2->ItemIndex();
  if (selected < 0) return;
  ListBox2->SetLine(selected, zorbin_ui::DefaultSpeedLines().at(selected));
  ListBox2->SetItemIndex(selected);
}
