// The main window's controls as designed: each one built, named for the
// screen reader and placed where the start-up arrangement puts it.
#include "ui/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "image/device_image.h"
#include "ui/controls.h"
#include "ui/editor_texts.h"
#include "ui/fonts.h"
#include "ui/glyphs.h"
#include "ui/status_line.h"
#include "ui/updater_choice.h"

using zorbin_ui::FixedFont;
using zorbin_ui::Glyph;
using zorbin_ui::GlyphIcon;
using zorbin_ui::UiFont;

namespace {

constexpr int kDesignClientWidth = 505;
constexpr int kDesignClientHeight = 310;

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

// Fallback faces are wider than the designed one: a control grows to show its
// whole caption, never shrinks below its designed size.
QRect Fit(QWidget* widget, QRect place) {
  place.setWidth(std::max(place.width(), widget->sizeHint().width()));
  return place;
}

// Room left and right of a caption inside its button: the style's own
// margin lets a long caption touch the frame in a wider fallback face.
constexpr int kCaptionPadding = 8;

// A button grows to its caption (and picture) with that room on each side.
QRect FitCaption(QPushButton* button, QRect place, int content_width) {
  place = Fit(button, place);
  place.setWidth(std::max(place.width(), content_width + 2 * kCaptionPadding));
  return place;
}

// Buttons that stand at one place on several pages, or in one column, take
// the width of the widest, so that the rows line up whatever the face.
void ShareWidth(std::initializer_list<QPushButton*> buttons) {
  int width = 0;
  for (QPushButton* b : buttons) width = std::max(width, b->width());
  for (QPushButton* b : buttons) b->resize(width, b->height());
}

QPushButton* CaptionButton(QWidget* parent, const char* name, const QString& caption, QRect place) {
  auto* button = Named(new QPushButton(caption, parent), name);
  button->setFont(UiFont(13));
  button->setGeometry(FitCaption(button, place, button->fontMetrics().horizontalAdvance(caption)));
  button->setAutoDefault(false);
  return button;
}

QPushButton* GlyphButton(QWidget* parent, const char* name, Glyph glyph, QRect place) {
  auto* button = Named(new QPushButton(parent), name);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setGeometry(place);
  button->setAutoDefault(false);
  return button;
}

// Caption on the left, picture on the right of the text.
QPushButton* CaptionGlyphButton(QWidget* parent, const char* name, const QString& caption, Glyph glyph, QRect place) {
  auto* button = Named(new zorbin_ui::TGlyphButton(caption, parent), name);
  button->setFont(UiFont(13));
  button->setAutoDefault(false);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  const int content =
      button->fontMetrics().horizontalAdvance(caption) + zorbin_ui::TGlyphButton::kGap + button->iconSize().width();
  // CaptionRect keeps 4 pixels of the frame itself.
  button->setGeometry(FitCaption(button, place, content + 4));
  return button;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption, QPoint at) {
  auto* label = Named(new QLabel(caption, parent), name);
  label->adjustSize();
  label->move(at);
  return label;
}

// Between a caption and the control it names (a label and its drop-down
// list, a check box's text and its box), whatever the face and the style.
constexpr int kCaptionGap = 8;

// A check box with its caption on the left of the box. The box and the
// caption of the face in use may be taller than designed: the control grows
// about its designed middle, so that nothing of it is cut off.
QCheckBox* LeftCheckBox(QWidget* parent, const char* name, const QString& caption, QRect place) {
  auto* box = Named(new QCheckBox(caption, parent), name);
  box->setLayoutDirection(Qt::RightToLeft);
  box->setStyleSheet(QStringLiteral("QCheckBox { spacing: %1px; }").arg(kCaptionGap));
  QRect fitted = Fit(box, place);
  const int height = std::max(place.height(), box->sizeHint().height());
  fitted.setTop(place.top() - (height - place.height()) / 2);
  fitted.setHeight(height);
  box->setGeometry(fitted);
  return box;
}

QComboBox* VoltageBox(QWidget* parent, const char* name, QRect place) {
  auto* box = Named(new QComboBox(parent), name);
  box->addItems({QStringLiteral(" 3 В"), QStringLiteral(" 5 В")});
  box->setCurrentIndex(-1);
  box->setGeometry(place);
  return box;
}

QLineEdit* FixedEdit(QWidget* parent, const char* name, QRect place, int limit) {
  auto* edit = Named(new QLineEdit(parent), name);
  edit->setFont(FixedFont(13));
  edit->setGeometry(place);
  // Pasted text does not pass the key filter; the limit still holds so that
  // a line never gets more characters than its fixed positions allow.
  edit->setMaxLength(limit);
  return edit;
}

}  // namespace

void TForm1::CreateControls() {
  setWindowTitle(QStringLiteral("ЗАО НВП \"Тавирон\" - Zorbin"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(UiFont(11));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  resize(kDesignClientWidth, kDesignClientHeight);

  ComboBox1 = Named(new QComboBox(this), "ComboBox1");
  ComboBox1->setFont(UiFont(13));
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(8, 8, 497, 24);

  auto* pages = Named(new zorbin_ui::TPageControl(this), "PageControl1");
  PageControl1 = pages;
  PageControl1->setFont(UiFont(13));
  PageControl1->setGeometry(7, 41, 495, 263);
  PageControl1->tabBar()->setExpanding(false);

  TimerScan = Named(new QTimer(this), "TimerScan");
  TimerScan->setInterval(100);

  OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  UpdaterDialog = Named(new QFileDialog(this), "UpdaterDialog");
  UpdaterDialog->setAcceptMode(QFileDialog::AcceptOpen);
  UpdaterDialog->setFileMode(QFileDialog::ExistingFile);
  zorbin_ui::PrepareUpdaterDialog(*UpdaterDialog);
  SaveDialog1 = Named(new QFileDialog(this), "SaveDialog1");
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  // The save adds ".cfg" itself; only then is it known which file would be
  // replaced, and the window asks about that one (BitBtn1Click).
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
  // Not the folder the tool happened to be started from.
  dialog_folder_ = QDir::homePath();
  updater_folder_ = QDir::homePath();
  open_dialog_entries_ = OpenDialog1->filter();

  // --- Page 0 "Информация" ---
  TabSheet1 = Named(new QWidget, "TabSheet1");
  pages->AddPage(TabSheet1, QStringLiteral("Информация"));
  Memo1 = Named(new zorbin_ui::TMemo(TabSheet1), "Memo1");
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setFont(FixedFont(11, true));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  BitBtn16 = GlyphButton(TabSheet1, "BitBtn16", Glyph::BootLoader, QRect(102, 185, 30, 30));
  BitBtn16->setToolTip(QStringLiteral("Режим загрузчика"));
  BitBtn16->setEnabled(false);
  BitBtn17 = GlyphButton(TabSheet1, "BitBtn17", Glyph::Reset, QRect(138, 185, 30, 30));
  BitBtn17->setToolTip(QStringLiteral("Сброс прибора"));
  BitBtn17->setEnabled(false);
  BitBtn18 =
      CaptionButton(TabSheet1, "BitBtn18", QStringLiteral("Считать конфигурацию из памяти"), QRect(174, 185, 219, 30));
  BitBtn18->setEnabled(false);

  // --- Page 1 "Режимы" ---
  TabSheet2 = Named(new QWidget, "TabSheet2");
  pages->AddPage(TabSheet2, QStringLiteral("Режимы"));
  TabControl1 = Named(new zorbin_ui::TTabControl(TabSheet2), "TabControl1");
  TabControl1->setFont(UiFont(11));
  // Six mode names share one row of the designed width.
  TabControl1->Tabs()->setFont(zorbin_ui::UiFontNarrow(11));
  for (int mode = 0; mode < Zorbin_data::kModeCount; ++mode) TabControl1->AddTab(zorbin_ui::ModeTabName(mode));
  TabControl1->SetTabWidth(81);
  QWidget* modes = TabControl1;
  CheckBox1 = LeftCheckBox(modes, "CheckBox1", QStringLiteral("Питание выхода:"), QRect(21, 57, 115, 14));
  Label3 = Label(modes, "Label3", QStringLiteral("Напряжение выхода:"), QPoint(168, 57));
  ComboBox2 = VoltageBox(modes, "ComboBox2", QRect(295, 54, 62, 21));
  Label4 = Named(new QLabel(QStringLiteral("0,0"), modes), "Label4");
  Label4->setAlignment(Qt::AlignRight | Qt::AlignTop);
  Label4->setFont(UiFont(11, true));
  {
    // Wide enough for every voltage text in the face actually used, growing
    // to the left so that its right edge stays beside "В".
    const QFontMetrics metrics(Label4->font());
    int width = 17;
    for (const char* widest : {"0,0", "8,8", "88"})
      width = std::max(width, metrics.horizontalAdvance(QString::fromLatin1(widest)) + 2);
    const int right = 369 + 17;
    Label4->setGeometry(right - width, 57, width, std::max(13, metrics.height()));
  }
  Label5 = Label(modes, "Label5", QStringLiteral("В"), QPoint(392, 57));
  CheckBox3 = LeftCheckBox(modes, "CheckBox3", QStringLiteral("Подтяжка линии:"), QRect(21, 90, 115, 14));
  Label2 = Label(modes, "Label2", QStringLiteral("Напряжение TTL:"), QPoint(186, 89));
  ComboBox3 = VoltageBox(modes, "ComboBox3", QRect(295, 86, 62, 21));
  CheckBox2 = LeftCheckBox(modes, "CheckBox2", QStringLiteral("Нагрузка 120 Ом:"), QRect(21, 122, 115, 13));
  {
    // The boxes stand in one column, as the drop-down lists do, and each
    // label ends the caption gap before its list, as each check box caption
    // does before its box: the designed places assume a narrower face.
    int width = 0;
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) width = std::max(width, box->width());
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) box->resize(width, box->height());
    Label3->move(ComboBox2->x() - kCaptionGap - Label3->width(), Label3->y());
    Label2->move(ComboBox3->x() - kCaptionGap - Label2->width(), Label2->y());
  }
  BitBtn2 = GlyphButton(modes, "BitBtn2", Glyph::OpenFolder, QRect(10, 193, 30, 30));
  BitBtn2->setToolTip(QStringLiteral("Загрузить настройки из файла"));
  BitBtn1 = GlyphButton(modes, "BitBtn1", Glyph::Floppy, QRect(46, 195, 30, 30));
  BitBtn1->setToolTip(QStringLiteral("Сохранить настройки в файл"));
  BitBtn4 = CaptionButton(modes, "BitBtn4", QStringLiteral("Считать"), QRect(318, 193, 82, 30));
  BitBtn3 = CaptionButton(modes, "BitBtn3", QStringLiteral("Сохранить"), QRect(406, 193, 75, 30));

  // --- Page 2 "Ключи TM" ---
  TabSheet3 = Named(new QWidget, "TabSheet3");
  pages->AddPage(TabSheet3, QStringLiteral("Ключи TM"));
  UpDown1 = Named(new zorbin_ui::TUpDown(TabSheet3), "UpDown1");
  UpDown1->setGeometry(0, 13, 17, 25);
  Label1 = Label(TabSheet3, "Label1", QStringLiteral("x."), QPoint(19, 18));
  Label1->setFont(FixedFont(13));
  Label1->adjustSize();
  Edit1 = FixedEdit(TabSheet3, "Edit1", QRect(34, 15, 292, 24), 16);
  ListBox1 = Named(new zorbin_ui::TListBox(TabSheet3), "ListBox1");
  ListBox1->setFont(FixedFont(13));
  ListBox1->setGeometry(19, 46, 305, 134);
  ListBox1->SetLines(zorbin_ui::ErasedKeyLines());
  BitBtn6 = CaptionGlyphButton(TabSheet3, "BitBtn6", QStringLiteral("Применить"), Glyph::Tick, QRect(330, 12, 103, 30));
  BitBtn7 =
      CaptionGlyphButton(TabSheet3, "BitBtn7", QStringLiteral("Стереть  "), Glyph::Cross, QRect(330, 46, 103, 30));
  BitBtn8 =
      CaptionGlyphButton(TabSheet3, "BitBtn8", QStringLiteral("Прочитать"), Glyph::ReadKey, QRect(330, 82, 103, 30));
  BitBtn9 =
      CaptionGlyphButton(TabSheet3, "BitBtn9", QStringLiteral("Отправить"), Glyph::SendKey, QRect(330, 118, 103, 30));
  BitBtn13 = CaptionButton(TabSheet3, "BitBtn13", QStringLiteral("Очистить"), QRect(236, 200, 82, 29));
  BitBtn13->setToolTip(QStringLiteral("Стереть ВСЕ ключи"));
  BitBtn11 = CaptionButton(TabSheet3, "BitBtn11", QStringLiteral("Считать"), QRect(324, 200, 82, 29));
  BitBtn11->setToolTip(QStringLiteral("Считать ВСЕ ключи из памяти"));
  BitBtn12 = CaptionButton(TabSheet3, "BitBtn12", QStringLiteral("Сохранить"), QRect(412, 200, 75, 29));

  // --- Page 3 "Скорости" ---
  TabSheetSpeeds = Named(new QWidget, "Скорости");
  pages->AddPage(TabSheetSpeeds, QStringLiteral("Скорости"));
  Label6 = Label(TabSheetSpeeds, "Label6", QStringLiteral("x."), QPoint(19, 18));
  Label6->setFont(FixedFont(13));
  Label6->adjustSize();
  Edit4 = FixedEdit(TabSheetSpeeds, "Edit4", QRect(34, 15, 54, 24), 4);
  Edit3 = FixedEdit(TabSheetSpeeds, "Edit3", QRect(92, 15, 232, 24), 6);
  ListBox2 = Named(new zorbin_ui::TListBox(TabSheetSpeeds), "ListBox2");
  ListBox2->setFont(FixedFont(13));
  ListBox2->setGeometry(19, 46, 314, 134);
  ListBox2->SetLines(zorbin_ui::DefaultSpeedLines());
  BitBtn10 =
      CaptionGlyphButton(TabSheetSpeeds, "BitBtn10", QStringLiteral("Применить"), Glyph::Tick, QRect(330, 12, 103, 30));
  BitBtn5 = CaptionButton(TabSheetSpeeds, "BitBtn5", QStringLiteral("По умолчанию"), QRect(222, 193, 98, 30));
  BitBtn14 = CaptionButton(TabSheetSpeeds, "BitBtn14", QStringLiteral("Считать"), QRect(326, 193, 82, 30));
  BitBtn15 = CaptionButton(TabSheetSpeeds, "BitBtn15", QStringLiteral("Сохранить"), QRect(414, 193, 75, 30));

  ShareWidth({BitBtn6, BitBtn7, BitBtn8, BitBtn9, BitBtn10});
  ShareWidth({BitBtn4, BitBtn11, BitBtn14});
  ShareWidth({BitBtn3, BitBtn12, BitBtn15});

  key_filter16_ = new zorbin_ui::KeyFilter(16, true, this);
  key_filter4_ = new zorbin_ui::KeyFilter(4, true, this);
  rate_filter_ = new zorbin_ui::KeyFilter(6, false, this);
  Edit1->installEventFilter(key_filter16_);
  Edit4->installEventFilter(key_filter4_);
  Edit3->installEventFilter(rate_filter_);
  Edit1->installEventFilter(this);  // Edit1Click

  StatusLine = Named(new zorbin_ui::StatusLine(this), "StatusLine");

  SetAccessibleNames();
}

// What a screen reader announces for each control: its caption, or the
// label it stands beside, or the hint of a picture button.
void TForm1::SetAccessibleNames() {
  const std::pair<QWidget*, const char*> names[] = {
      {ComboBox1, "Преобразователь"},
      {PageControl1, "Страницы"},
      {PageControl1->tabBar(), "Страницы"},
      {Memo1, "Сведения о приборе"},
      {BitBtn16, "Режим загрузчика"},
      {BitBtn17, "Сброс прибора"},
      {BitBtn18, "Считать конфигурацию из памяти"},
      {TabControl1, "Режим работы"},
      {TabControl1->Tabs(), "Режим работы"},
      {CheckBox1, "Питание выхода"},
      {CheckBox2, "Нагрузка 120 Ом"},
      {CheckBox3, "Подтяжка линии"},
      {ComboBox2, "Напряжение выхода"},
      {ComboBox3, "Напряжение TTL"},
      {BitBtn2, "Загрузить настройки из файла"},
      {BitBtn1, "Сохранить настройки в файл"},
      {BitBtn4, "Считать режимы"},
      {BitBtn3, "Сохранить режимы"},
      {UpDown1, "Переместить ключ"},
      {UpDown1->UpButton(), "Переместить ключ выше"},
      {UpDown1->DownButton(), "Переместить ключ ниже"},
      {Edit1, "Код ключа"},
      {ListBox1, "Ключи TM"},
      {BitBtn6, "Применить ключ"},
      {BitBtn7, "Стереть ключ"},
      {BitBtn8, "Прочитать ключ считывателем"},
      {BitBtn9, "Отправить ключ"},
      {BitBtn13, "Очистить: стереть все ключи"},
      {BitBtn11, "Считать все ключи из памяти"},
      {BitBtn12, "Сохранить ключи"},
      {Edit4, "Коэффициент"},
      {Edit3, "Скорость, бит/с"},
      {ListBox2, "Скорости"},
      {BitBtn10, "Применить скорость"},
      {BitBtn5, "По умолчанию"},
      {BitBtn14, "Считать скорости"},
      {BitBtn15, "Сохранить скорости"},
  };
  for (const auto& [widget, name] : names) widget->setAccessibleName(QString::fromUtf8(name));
  // The labels beside the voltage boxes name them for the keyboard, too.
  Label3->setBuddy(ComboBox2);
  Label2->setBuddy(ComboBox3);
  // "Отправить" and "Остановить" share one button: its caption is its name.
  BitBtn9->setAccessibleName(QString());
}

void TForm1::ArrangeControls() {
  auto* pages = static_cast<zorbin_ui::TPageControl*>(PageControl1);
  {
    const QSignalBlocker blocker(PageControl1);
    PageControl1->setCurrentIndex(0);
    ShowDevicePages(false);
  }
  UpDown1->SetPosition(0);
  UpdateModeControls();

  const int client_width = kDesignClientWidth;
  const int combo_height = std::max(24, ComboBox1->sizeHint().height());
  ComboBox1->setGeometry(5, 5, client_width - 10, combo_height);
  const int pages_top = ComboBox1->geometry().bottom() + 1 + 5;
  PageControl1->setGeometry(5, pages_top, client_width - 10, PageControl1->height());
  // The window as designed ends 5 pixels below the pages; the status line
  // is added below that.
  const int status_top = PageControl1->geometry().bottom() + 1 + 5;
  StatusLine->setGeometry(0, status_top, client_width, StatusLine->sizeHint().height());
  setFixedSize(client_width, StatusLine->geometry().bottom() + 1);

  const QRect page = pages->PageRect();
  TabControl1->setGeometry(0, 0, page.width(), page.height());
  Memo1->setGeometry(0, 0, page.width(), page.height());
  TabControl1->SetTabWidth(TabControl1->width() / 6 - 1);

  const int w = TabControl1->width();
  const int bottom_top = TabControl1->height() - BitBtn2->height() - 10;
  const int row_height = BitBtn2->height();
  BitBtn2->move(10, bottom_top);
  for (QPushButton* b : {BitBtn1, BitBtn16, BitBtn17, BitBtn18}) b->move(b->x(), bottom_top);
  for (QPushButton* b : {BitBtn3, BitBtn4, BitBtn5, BitBtn11, BitBtn12, BitBtn13, BitBtn14, BitBtn15})
    b->setGeometry(b->x(), bottom_top, b->width(), row_height);

  BitBtn1->move(BitBtn2->geometry().right() + 1 + 10, bottom_top);
  BitBtn16->move(BitBtn2->x(), bottom_top);
  BitBtn17->move(BitBtn16->x() + BitBtn2->width() + 10, bottom_top);
  BitBtn18->move(w - BitBtn18->width() - 10, bottom_top);
  BitBtn3->move(w - BitBtn3->width() - 10, bottom_top);
  BitBtn12->move(BitBtn3->x(), bottom_top);
  BitBtn15->move(BitBtn3->x(), bottom_top);
  BitBtn4->move(BitBtn3->x() - BitBtn4->width() - 10, bottom_top);
  BitBtn11->move(BitBtn4->x(), bottom_top);
  BitBtn14->move(BitBtn4->x(), bottom_top);
  BitBtn13->move(BitBtn11->x() - BitBtn13->width() - 10, bottom_top);
  BitBtn5->move(BitBtn14->x() - BitBtn5->width() - 10, bottom_top);

  Edit3->resize(Edit1->geometry().right() - Edit3->x() + 1, Edit3->height());
  ListBox2->resize(ListBox1->width(), ListBox2->height());

  // The buttons of the information page lie over the memo.
  for (QPushButton* b : {BitBtn16, BitBtn17, BitBtn18}) b->raise();

  // "Применить" on both pages waits for something usable in the edits.
  UpdateBitBtn6();
  UpdateBitBtn10();
}
