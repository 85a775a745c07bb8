// The main window's special controls: user-only list events, up-down
// arrows, the tab strip with its shared client area and the key filter.
#include "ui/controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

namespace zorbin_ui {

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  // The selection, not the click, is what the handlers act on: a press
  // dragged to another line, the keyboard and an assistive technology all
  // change it without a click on the line that ends up selected.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    if (OnSelectionChange) OnSelectionChange();
    SelectionChanged();
  });
  // The selection stays as plain to see while an edit beside the list has
  // the focus: the line is what "Применить" writes to.
  QPalette shown = palette();
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    shown.setColor(QPalette::Inactive, role, shown.color(QPalette::Active, role));
  setPalette(shown);
  // A click on the line that is already selected changes nothing, yet runs
  // the handler as the designed control's click did.
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex&) {
    if (reported_in_press_) return;
    reported_in_press_ = true;
    if (OnClick) OnClick();
  });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
    if (OnDblClick) OnDblClick();
  });
}

void TListBox::SelectionChanged() {
  const int index = ItemIndex();
  // Passing through "no line" (an assistive technology may deselect before
  // it selects) is not a selection of its own.
  if (index < 0 || index == reported_) return;
  reported_ = index;
  reported_in_press_ = true;
  if (OnClick) OnClick();
}

void TListBox::mousePressEvent(QMouseEvent* event) {
  reported_in_press_ = false;
  // Below the last line: the designed list keeps its selection.
  if (!indexAt(event->position().toPoint()).isValid()) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QListWidget::mousePressEvent(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  // The release that ends a double click is no click of its own.
  reported_in_press_ = true;
  QListWidget::mouseDoubleClickEvent(event);
}

int TListBox::ItemIndex() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return -1;
  return row(selected.front());
}

void TListBox::SetItemIndex(int index) {
  {
    const QSignalBlocker blocker(this);
    if (index < 0 || index >= count()) {
      clearSelection();
      setCurrentRow(-1);
      reported_ = -1;
    } else {
      setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
      scrollToItem(item(index));
      reported_ = index;
    }
  }
  if (OnSelectionChange) OnSelectionChange();
}

void TListBox::SetMarkedLine(int index, const QString& mark_text) {
  marked_ = index >= 0 && index < count() ? index : -1;
  mark_text_ = mark_text;
  ApplyMark();
}

void TListBox::ApplyMark() {
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* it = item(i);
    QFont face = font();
    face.setBold(i == marked_);
    it->setFont(face);
    const QString spoken = i == marked_ ? it->text() + QStringLiteral(", ") + mark_text_ : QString();
    it->setData(Qt::AccessibleTextRole, spoken.isEmpty() ? QVariant() : QVariant(spoken));
    it->setToolTip(i == marked_ ? mark_text_ : QString());
  }
}

QString TListBox::Line(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? it->text() : QString();
}

void TListBox::SetLine(int index, const QString& text) {
  if (QListWidgetItem* it = item(index)) it->setText(text);
  if (index == marked_) ApplyMark();
}

void TListBox::SetLines(const QStringList& lines) {
  const QSignalBlocker blocker(this);
  clear();
  addItems(lines);
  reported_ = -1;
  ApplyMark();
}

// ---------------------------------------------------------------- TUpDown

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
  // The arrows themselves stay out of the focus chain: the control takes
  // the focus as one, as the designed control did, and its keys step it.
  setFocusPolicy(Qt::StrongFocus);
  up_ = new QToolButton(this);
  up_->setObjectName("UpDown1Up");
  up_->setArrowType(Qt::UpArrow);
  up_->setAutoRepeat(true);
  up_->setFocusPolicy(Qt::NoFocus);
  down_ = new QToolButton(this);
  down_->setObjectName("UpDown1Down");
  down_->setArrowType(Qt::DownArrow);
  down_->setAutoRepeat(true);
  down_->setFocusPolicy(Qt::NoFocus);
  connect(up_, &QToolButton::clicked, this, [this] { ClickUp(); });
  connect(down_, &QToolButton::clicked, this, [this] { ClickDown(); });
}

void TUpDown::SetPosition(int position) { position_ = std::clamp(position, Min, Max); }

void TUpDown::ClickUp() { Step(Increment, true); }
void TUpDown::ClickDown() { Step(-Increment, false); }

void TUpDown::Step(int delta, bool up) {
  const int next = std::clamp(position_ + delta, Min, Max);
  if (next == position_) return;
  position_ = next;
  if (OnClick) OnClick(up);
}

void TUpDown::resizeEvent(QResizeEvent*) {
  // One pixel all round is left for the focus frame.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const int half = inner.height() / 2;
  up_->setGeometry(inner.x(), inner.y(), inner.width(), half);
  down_->setGeometry(inner.x(), inner.y() + half, inner.width(), inner.height() - half);
}

void TUpDown::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      ClickUp();
      break;
    case Qt::Key_Down:
      ClickDown();
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TUpDown::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TUpDown::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TUpDown::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// ---------------------------------------------------------------- buttons

QSize TGlyphButton::sizeHint() const {
  const QSize base = QPushButton::sizeHint();
  // The style counts a 4-pixel gap between picture and caption.
  return QSize(base.width() + kGap - 4, base.height());
}

QRect TGlyphButton::CaptionRect() const {
  const QRect contents = rect().adjusted(4, 2, -4, -2);
  const int text_width = fontMetrics().horizontalAdvance(text());
  const int total = text_width + kGap + iconSize().width();
  const int left = contents.left() + std::max(0, (contents.width() - total) / 2);
  return QRect(left, contents.top(), text_width, contents.height());
}

QRect TGlyphButton::GlyphRect() const {
  const QRect caption = CaptionRect();
  const QSize size = iconSize();
  return QRect(QPoint(caption.right() + 1 + kGap, rect().center().y() - size.height() / 2 + 1), size);
}

void TGlyphButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The style draws the frame, the pressed state and the focus; the caption
  // and the picture are placed here.
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButton, option);
  const bool down = isDown() || isChecked();
  const int shift_x = down ? style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this) : 0;
  const int shift_y = down ? style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this) : 0;
  const QRect caption = CaptionRect().translated(shift_x, shift_y);
  const QRect glyph = GlyphRect().translated(shift_x, shift_y);
  painter.drawItemText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                       QPalette::ButtonText);
  const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  painter.drawPixmap(glyph, pixmap);
}

// ---------------------------------------------------------------- memo

void TMemo::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(viewport());
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
  painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}

void TMemo::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  viewport()->update();
}

// ---------------------------------------------------------------- tabs

void TFixedTabBar::SetTabWidth(int width) {
  tab_width_ = width;
  updateGeometry();
  adjustSize();
  update();
}

QSize TFixedTabBar::tabSizeHint(int index) const { return QSize(tab_width_, QTabBar::tabSizeHint(index).height()); }

void TFixedTabBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  auto draw = [&](int i) {
    QStyleOptionTab option;
    initStyleOption(&option, i);
    painter.drawControl(QStyle::CE_TabBarTabShape, option);
    painter.setPen(option.palette.color(isTabEnabled(i) ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(option.rect.adjusted(1, 0, -1, 0), Qt::AlignCenter | Qt::TextSingleLine, tabText(i));
  };
  // The current tab overlaps its neighbours, so it comes last.
  for (int i = 0; i < count(); ++i)
    if (i != currentIndex()) draw(i);
  if (currentIndex() >= 0) {
    draw(currentIndex());
    // The keyboard user must see where the arrow keys act.
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = tabRect(currentIndex()).adjusted(3, 3, -3, -3);
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
  }
}

TTabControl::TTabControl(QWidget* parent) : QWidget(parent) {
  tabs_ = new TFixedTabBar(this);
  tabs_->setObjectName("TabControl1Tabs");
  tabs_->setDrawBase(false);
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideNone);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int) {
    if (OnChange) OnChange();
  });
}

void TTabControl::AddTab(const QString& caption) {
  const QSignalBlocker blocker(tabs_);
  tabs_->addTab(caption);
  tabs_->resize(width(), tabs_->sizeHint().height());
}

int TTabControl::TabIndex() const { return tabs_->currentIndex(); }

void TTabControl::SetTabIndex(int index) {
  const QSignalBlocker blocker(tabs_);
  tabs_->setCurrentIndex(index);
}

void TTabControl::SetTabWidth(int width) {
  tabs_->SetTabWidth(width);
  tabs_->resize(this->width(), tabs_->sizeHint().height());
}

void TTabControl::resizeEvent(QResizeEvent*) { tabs_->setGeometry(0, 0, width(), tabs_->sizeHint().height()); }

void TTabControl::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionTabWidgetFrame frame;
  frame.initFrom(this);
  const int top = tabs_->sizeHint().height() - style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
  frame.rect = QRect(0, top, width(), height() - top);
  frame.shape = QTabBar::RoundedNorth;
  frame.tabBarSize = tabs_->sizeHint();
  frame.tabBarRect = tabs_->geometry();
  frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

void TPageControl::AddPage(QWidget* page, const QString& caption) {
  pages_.append({page, caption});
  addTab(page, caption);
}

void TPageControl::SetPageShown(QWidget* page, bool shown) {
  const QSignalBlocker blocker(this);
  const QSignalBlocker bar_blocker(tabBar());
  const int index = indexOf(page);
  if (shown == (index >= 0)) return;
  if (!shown) {
    removeTab(index);
  } else {
    // Back at its place: after every shown page that comes before it.
    int at = 0;
    for (const Page& p : pages_) {
      if (p.widget == page) break;
      if (indexOf(p.widget) >= 0) ++at;
    }
    for (const Page& p : pages_)
      if (p.widget == page) insertTab(at, page, p.caption);
  }
  // Qt's accessible tab row keeps the tabs it has handed out by their index;
  // after a change they would stand for tabs that are gone. A fresh one is
  // made on the next question, and assistive technologies are told to ask.
  if (QAccessibleInterface* row = QAccessible::queryAccessibleInterface(tabBar()))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(row));
  QAccessibleEvent reorder(tabBar(), QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&reorder);
}

QRect TPageControl::PageRect() const {
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  option.rect = QRect(QPoint(0, 0), size());
  return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
}

// ---------------------------------------------------------------- KeyFilter

namespace {
constexpr char16_t kCtrlA = 1, kCtrlC = 3, kBackspace = 8, kCtrlV = 22, kCtrlX = 24;

bool IsEditingControl(char16_t c) {
  return c == kBackspace || c == kCtrlC || c == kCtrlV || c == kCtrlX || c == kCtrlA;
}
}  // namespace

char16_t KeyFilter::Filter(char16_t code, int text_length, int limit, bool hex) {
  if (text_length >= limit && !IsEditingControl(code)) return 0;
  if (code >= u'0' && code <= u'9') return code;
  if (hex && code >= u'a' && code <= u'f') return static_cast<char16_t>(code - u'a' + u'A');
  if (hex && code >= u'A' && code <= u'F') return code;
  if (IsEditingControl(code)) return code;
  return 0;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);

  char16_t code = 0;
  if (key->key() == Qt::Key_Backspace) {
    code = kBackspace;
  } else if (mods == Qt::ControlModifier) {
    // Ctrl with a letter types the control character of that letter.
    if (key->key() < Qt::Key_A || key->key() > Qt::Key_Z) return false;
    code = static_cast<char16_t>(key->key() - Qt::Key_A + 1);
  } else if (mods != Qt::NoModifier) {
    return false;
  } else {
    const QString text = key->text();
    if (text.size() != 1) return false;
    const char16_t c = text.at(0).unicode();
    if (c < 0x20 || c == 0x7F) return false;  // Tab, Enter, Escape: navigation, not typing
    code = c;
  }

  // Typing over a selection replaces it: the limit applies to what remains.
  const int length = static_cast<int>(edit->text().size() - edit->selectedText().size());
  const char16_t result = Filter(code, length, limit_, hex_);
  if (result == 0) {
    if (OnRejected) OnRejected(QChar(code), length >= limit_);
    return true;
  }
  if (result == code) return false;
  QKeyEvent replaced(QEvent::KeyPress, key->key(), key->modifiers(), QString(QChar(result)), key->isAutoRepeat(),
                     static_cast<quint16>(key->count()));
  QCoreApplication::sendEvent(watched, &replaced);
  return true;
}

// ---------------------------------------------------------------- combo boxes

void CommitAccessibleChoices(QComboBox* box) {
  QAbstractItemView* view = box->view();
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, box, [box, view] {
    // The program filling the box, or the box itself opening its list.
    if (box->signalsBlocked()) return;
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    if (selected.size() != 1) return;
    const int row = selected.front().row();
    // Mouse and keyboard move the current item with the selection; only an
    // assistive technology selects an item that is not current.
    if (view->currentIndex().isValid() && view->currentIndex().row() == row) return;
    if (box->view()->isVisible()) box->hidePopup();
    box->setCurrentIndex(row);
    emit box->activated(row);
  });
}

}  // namespace zorbin_ui
