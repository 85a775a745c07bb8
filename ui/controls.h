// Small widgets that give the main window the behaviour of its designed
// controls: a list whose click events come from the user only, an up-down
// pair of arrows, a tab strip with a shared client area, and the key-press
// filter of the one-line edits, the information text with its focus mark.
#pragma once

#include <QListWidget>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;

namespace zorbin_ui {

// A single-selection list. OnClick runs once for every change of the
// selected line that the user makes, whatever makes it (a click, a press
// dragged to another line, the keyboard, an assistive technology), and for a
// click on the line that is already selected; OnDblClick on a double click.
// Changes made by the program run neither. A click below the last line keeps
// the selection. Tag is the control's free integer.
class TListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TListBox(QWidget* parent = nullptr);

  // -1 when no line is selected.
  int ItemIndex() const;
  // Selects line `index` (-1 or out of range: no selection); no events.
  void SetItemIndex(int index);
  QString Line(int index) const;
  void SetLine(int index, const QString& text);
  void SetLines(const QStringList& lines);

  // The line shown as the device's active one (bold, and said so to
  // assistive technologies as `mark_text`); -1: none. It survives SetLine and
  // SetLines.
  void SetMarkedLine(int index, const QString& mark_text);
  int MarkedLine() const { return marked_; }

  int Tag = 0;
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  // Whenever the selected line changes, by the user or by the program.
  std::function<void()> OnSelectionChange;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void SelectionChanged();
  void ApplyMark();
  int marked_ = -1;
  QString mark_text_;
  // The line OnClick last ran for, or the program last selected.
  int reported_ = -1;
  // The press under way has already run OnClick through a selection change.
  bool reported_in_press_ = false;
};

// Up-down arrows (the designed control is 17 × 25: two arrow buttons one
// above the other). Position runs from Min to Max; the upper arrow adds
// Increment, the lower one subtracts it (with Increment −1 the upper arrow
// lowers the position). OnClick runs only when an arrow changed the
// position. Tag is the control's free integer. The control takes the
// keyboard focus (Tab); the Up and Down keys then act as its arrows.
class TUpDown : public QWidget {
  Q_OBJECT
 public:
  explicit TUpDown(QWidget* parent = nullptr);

  int Min = 0;
  int Max = 7;
  int Increment = -1;
  int Position() const { return position_; }
  void SetPosition(int position);  // clamped; no event
  int Tag = 0;
  std::function<void(bool up)> OnClick;

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }
  // What a click on the arrow does (the buttons call these).
  void ClickUp();
  void ClickDown();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Step(int delta, bool up);
  QToolButton* up_;
  QToolButton* down_;
  int position_ = 0;
};

// A tab bar whose tabs all have one fixed width.
class TFixedTabBar : public QTabBar {
  Q_OBJECT
 public:
  explicit TFixedTabBar(QWidget* parent = nullptr) : QTabBar(parent) {}
  void SetTabWidth(int width);
  int TabWidth() const { return tab_width_; }

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
  // The caption uses the whole tab: the style's padding would clip the
  // longer mode names at the designed width.
  void paintEvent(QPaintEvent* event) override;

 private:
  int tab_width_ = 81;
};

// A row of tabs over one shared client area: the controls on it are its
// children, placed in its own coordinates (the tabs cover the top). OnChange
// runs when the user changes the tab; TabIndex changes by the program run
// nothing.
class TTabControl : public QWidget {
  Q_OBJECT
 public:
  explicit TTabControl(QWidget* parent = nullptr);

  void AddTab(const QString& caption);
  int TabIndex() const;
  void SetTabIndex(int index);  // no event
  void SetTabWidth(int width);
  TFixedTabBar* Tabs() const { return tabs_; }

  std::function<void()> OnChange;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TFixedTabBar* tabs_;
};

// A button with its caption on the left and its picture on the right, a
// clear gap between them (the style's own placement lets a picture touch
// its caption when the layout is mirrored).
class TGlyphButton : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kGap = 6;
  using QPushButton::QPushButton;
  QSize sizeHint() const override;
  // Where the caption and the picture are drawn, in the button's coordinates.
  QRect CaptionRect() const;
  QRect GlyphRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The read-only information text. It has no border, so the keyboard focus
// (it takes it, to scroll and copy the text) is drawn as a frame of its own.
class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// The page control: a tab widget that can tell the size its pages will get
// before it is first shown (the window arranges the page contents at
// creation). A hidden page is taken out of the tab row altogether: a tab
// that is only made invisible is still listed to assistive technologies and
// opens its page when they press it.
class TPageControl : public QTabWidget {
  Q_OBJECT
 public:
  explicit TPageControl(QWidget* parent = nullptr) : QTabWidget(parent) {}
  // Adds a page that can be hidden and shown again at its place.
  void AddPage(QWidget* page, const QString& caption);
  // Shows or hides the page (no change events).
  void SetPageShown(QWidget* page, bool shown);
  // The rectangle of a page inside the control at its current size.
  QRect PageRect() const;

 private:
  struct Page {
    QWidget* widget;
    QString caption;
  };
  QList<Page> pages_;
};

// Makes a choice made in the drop-down list of `box` through an assistive
// technology (which selects the item but does not commit it) act as the
// same choice made with the mouse: the item becomes current and `activated`
// is emitted. Navigating the open list with the mouse or the keyboard moves
// the list's current item along with its selection and commits nothing.
void CommitAccessibleChoices(QComboBox* box);

// Key-press filter of a one-line edit. The typed character passes, is
// replaced, or is dropped:
//  - at the length limit only Backspace and Ctrl+A/C/V/X pass (the length
//    counts what stays after the typed character replaces the selection);
//  - otherwise decimal digits pass, and with hex also A-F (a-f typed become
//    upper case), plus those control keys.
// Keys that type no character (arrows, Delete, Home, Tab, Enter …) pass.
class KeyFilter : public QObject {
  Q_OBJECT
 public:
  KeyFilter(int limit, bool hex, QObject* parent = nullptr) : QObject(parent), limit_(limit), hex_(hex) {}

  // A typed character was dropped: `at_limit` when the text was full, else
  // the character is not one the edit takes.
  std::function<void(QChar typed, bool at_limit)> OnRejected;

  // The decision for one typed character code (the codes the filter knows:
  // 8 Backspace, 1/3/22/24 Ctrl+A/C/V/X). Returns the character to insert,
  // or 0 when it is dropped.
  static char16_t Filter(char16_t code, int text_length, int limit, bool hex);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int limit_;
  bool hex_;
};

}  // namespace zorbin_ui
