// The key and baud-rate editors of the window: the key filters at their
// limits, the up-down exchange, the coefficient per line, defaults, the copy
// of a line into the edits, erasing and the page-change selection.
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "ui/controls.h"
#include "ui/editor_texts.h"
#include "ui/status_line.h"
#include "ui_support.h"

namespace {

using zorbin_ui::KeyFilter;

TEST(KeyFilterRules, DecideEveryCharacterAtAndBelowTheLimit) {
  struct Case {
    char16_t typed;
    int length;
    int limit;
    bool hex;
    char16_t result;  // 0: dropped
  };
  const Case cases[] = {
      {u'7', 0, 16, true, u'7'}, {u'a', 3, 16, true, u'A'}, {u'F', 15, 16, true, u'F'}, {u'g', 0, 16, true, 0},
      {u' ', 0, 16, true, 0},    {u'Я', 0, 16, true, 0},    {u'1', 16, 16, true, 0},    {u'A', 4, 4, true, 0},
      {8, 16, 16, true, 8},      {1, 16, 16, true, 1},      {3, 16, 16, true, 3},       {22, 16, 16, true, 22},
      {24, 16, 16, true, 24},    {26, 10, 16, true, 0},     {u'5', 5, 6, false, u'5'},  {u'5', 6, 6, false, 0},
      {u'a', 0, 6, false, 0},    {u'A', 0, 6, false, 0},    {8, 6, 6, false, 8},        {22, 6, 6, false, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFilter::Filter(c.typed, c.length, c.limit, c.hex), c.result)
        << "typed " << static_cast<int>(c.typed) << " at length " << c.length << "/" << c.limit;
  }
}

class EditorTest : public uitest::WindowFixture {
 protected:
  void SetUp() override { CreateWindow(); }
  QStringList KeyLines() const {
    QStringList lines;
    for (int i = 0; i < form_->ListBox1->count(); ++i) lines << form_->ListBox1->Line(i);
    return lines;
  }
  void SetKeyLines(const QStringList& lines) { form_->ListBox1->SetLines(lines); }
};

TEST_F(EditorTest, TypingIntoTheEditsPassesTheFilters) {
  using uitest::Type;
  form_->Edit4->setText(QString());
  Type(form_->Edit4, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(form_->Edit4->text(), QStringLiteral("A"));
  for (const char* d : {"1", "2", "3", "4"}) Type(form_->Edit4, Qt::Key_1, QString::fromLatin1(d));
  EXPECT_EQ(form_->Edit4->text(), QStringLiteral("A123"));  // the fifth digit is refused

  form_->Edit1->setText(QStringLiteral("0123456789ABCDEF"));
  Type(form_->Edit1, Qt::Key_7, QStringLiteral("7"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("0123456789ABCDEF"));
  Type(form_->Edit1, Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);  // select all still works
  EXPECT_EQ(form_->Edit1->selectedText(), QStringLiteral("0123456789ABCDEF"));
  form_->Edit1->end(false);
  Type(form_->Edit1, Qt::Key_Backspace, QStringLiteral("\b"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("0123456789ABCDE"));
  EXPECT_FALSE(form_->BitBtn9->isEnabled());  // a short key cannot be sent
  Type(form_->Edit1, Qt::Key_F, QStringLiteral("f"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("0123456789ABCDEF"));
  EXPECT_TRUE(form_->BitBtn9->isEnabled());

  // A selection is replaced by what is typed, even at the limit.
  form_->Edit1->setText(QStringLiteral("0123456789ABCDEF"));
  form_->Edit1->selectAll();
  Type(form_->Edit1, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("A"));
  form_->Edit1->setText(QStringLiteral("0123456789ABCDEF"));
  form_->Edit1->setSelection(2, 2);
  Type(form_->Edit1, Qt::Key_9, QStringLiteral("9"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("019456789ABCDEF"));
  form_->Edit4->setText(QStringLiteral("1234"));
  form_->Edit4->selectAll();
  Type(form_->Edit4, Qt::Key_F, QStringLiteral("f"));
  EXPECT_EQ(form_->Edit4->text(), QStringLiteral("F"));

  form_->Edit3->setText(QStringLiteral("11520"));
  Type(form_->Edit3, Qt::Key_X, QStringLiteral("x"));
  EXPECT_EQ(form_->Edit3->text(), QStringLiteral("11520"));
  Type(form_->Edit3, Qt::Key_0, QStringLiteral("0"));
  Type(form_->Edit3, Qt::Key_0, QStringLiteral("0"));
  EXPECT_EQ(form_->Edit3->text(), QStringLiteral("115200"));  // the seventh digit is refused
}

TEST_F(EditorTest, TheUpDownExchangesKeysAndStopsAtBothEnds) {
  QStringList lines;
  for (int i = 0; i < 8; ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(QString(16, QChar('0' + i)));
  struct Case {
    const char* what;
    int selected;  // -1: none
    bool up;       // towards line 1
    int expect_selected;
    std::pair<int, int> exchanged;  // lines whose keys swap; {-1,-1}: none
  };
  const Case cases[] = {
      {"line 3 up", 2, true, 1, {1, 2}},
      {"line 3 down", 2, false, 3, {2, 3}},
      {"line 1 up stays", 0, true, 0, {-1, -1}},
      {"line 8 down stays", 7, false, 7, {-1, -1}},
      {"no line selected", -1, true, -1, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetKeyLines(lines);
    if (c.selected >= 0) {
      uitest::ClickLine(form_->ListBox1, c.selected);
    } else {
      uitest::ClickLine(form_->ListBox1, 4);
      form_->Edit1Click();
    }
    const int position = form_->UpDown1->Position();
    c.up ? form_->UpDown1->ClickUp() : form_->UpDown1->ClickDown();
    QStringList expected = lines;
    if (c.exchanged.first >= 0) {
      const auto [a, b] = c.exchanged;
      expected[a] = lines[a].left(3) + lines[b].mid(3);
      expected[b] = lines[b].left(3) + lines[a].mid(3);
    }
    EXPECT_EQ(KeyLines(), expected);
    EXPECT_EQ(form_->ListBox1->ItemIndex(), c.expect_selected);
    if (c.selected < 0) {
      EXPECT_EQ(form_->UpDown1->Position(), position);  // put back
    }
  }
}

// Whatever makes a line the selected one, the list's click handler runs once
// for it, so the up-down arrows always start from the line that is selected.
TEST_F(EditorTest, EveryChangeOfTheSelectedKeyLineRunsTheClickHandlerOnce) {
  // A list follows a dragging mouse only while it is on the screen.
  form_->ShowDevicePages(true);
  form_->PageControl1->setCurrentWidget(form_->TabSheet3);
  int clicks = 0;
  const std::function<void()> handler = form_->ListBox1->OnClick;
  form_->ListBox1->OnClick = [&] {
    ++clicks;
    handler();
  };
  struct Case {
    const char* what;
    int selected_before;  // by program, -1: none
    std::function<void()> act;
    int selected;
    int clicks;
  };
  const Case cases[] = {
      {"a click on another line", 0, [&] { uitest::ClickLine(form_->ListBox1, 3); }, 3, 1},
      {"a click on the selected line", 3, [&] { uitest::ClickLine(form_->ListBox1, 3); }, 3, 1},
      {"a double click", 0, [&] { uitest::ClickLine(form_->ListBox1, 2, /*twice=*/true); }, 2, 1},
      {"a press on line 1 dragged to line 5", 2, [&] { uitest::DragLine(form_->ListBox1, 0, 4); }, 4, 5},
      {"a press dragged back to where it started", 6, [&] { uitest::DragLine(form_->ListBox1, 1, 1); }, 1, 1},
      {"the arrow key down", 1, [&] { uitest::Type(form_->ListBox1, Qt::Key_Down, QString()); }, 2, 1},
      {"the End key", 1, [&] { uitest::Type(form_->ListBox1, Qt::Key_End, QString()); }, 7, 1},
      {"a click below the last line keeps the selection", 5,
       [&] {
         const QPoint at(10, form_->ListBox1->viewport()->height() - 1);
         if (form_->ListBox1->indexAt(at).isValid()) return;  // no room below the lines here
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), form_->ListBox1->viewport()->mapToGlobal(QPointF(at)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(form_->ListBox1->viewport(), &press);
       },
       5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_->ListBox1->SetItemIndex(c.selected_before);
    form_->ListBox1->setCurrentRow(c.selected_before, QItemSelectionModel::NoUpdate);
    form_->UpDown1->SetPosition(0);
    form_->UpDown1->Tag = 0;
    clicks = 0;
    c.act();
    EXPECT_EQ(form_->ListBox1->ItemIndex(), c.selected);
    EXPECT_EQ(clicks, c.clicks);
    if (c.clicks > 0) {
      EXPECT_EQ(form_->UpDown1->Position(), c.selected);
      EXPECT_EQ(form_->UpDown1->Tag, c.selected);
    }
  }

  // After the drag the arrow exchanges the selected line with its
  // neighbour, not lines that the drag passed.
  QStringList lines;
  for (int i = 0; i < 8; ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(QString(16, QChar('0' + i)));
  SetKeyLines(lines);
  form_->ListBox1->SetItemIndex(0);
  uitest::DragLine(form_->ListBox1, 0, 4);
  form_->UpDown1->ClickUp();
  QStringList expected = lines;
  expected[3] = QStringLiteral("4. 4444444444444444");
  expected[4] = QStringLiteral("5. 3333333333333333");
  EXPECT_EQ(KeyLines(), expected);
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 3);
}

TEST_F(EditorTest, TheCoefficientFollowsTheLineAndTheRate) {
  struct Case {
    int line;
    const char* rate;
    const char* koef;  // expected Edit4
  };
  const Case cases[] = {
      {0, "38400", "E0F8"}, {5, "38400", "F4F8"}, {7, "115200", "BAFD"}, {2, "9600", "80E3"},
      {0, "", "----"},      {0, "0", "----"},     {0, "1000", "----"},  // q would not fit 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line ") + std::to_string(c.line + 1) + " rate " + c.rate);
    uitest::ClickLine(form_->ListBox2, c.line);
    form_->Edit3->clear();
    form_->Edit4->setText(QStringLiteral("----"));
    form_->Edit3->setText(QString::fromLatin1(c.rate));
    EXPECT_EQ(form_->Edit4->text(), QString::fromLatin1(c.koef));
    if (QString::fromLatin1(c.koef) == QStringLiteral("----")) {
      EXPECT_FALSE(form_->BitBtn10->isEnabled());
    }
  }
  // The formula itself, including the smallest rate that still fits.
  EXPECT_EQ(zorbin_ui::Coefficient(0, 1069), std::optional<std::uint16_t>(static_cast<std::uint16_t>(65536 - 65520)));
  EXPECT_FALSE(zorbin_ui::Coefficient(0, 1068).has_value());
  EXPECT_EQ(zorbin_ui::KoefListForm(0x8E00), QStringLiteral("008E"));
}

TEST_F(EditorTest, ApplyDefaultsAndDoubleClickWorkOnTheSelectedBaudLine) {
  // "Применить" writes the edits into the line.
  uitest::ClickLine(form_->ListBox2, 1);
  form_->Edit3->setText(QStringLiteral("4800"));
  ASSERT_TRUE(form_->BitBtn10->isEnabled());
  form_->BitBtn10->click();
  EXPECT_EQ(form_->ListBox2->Line(1), QStringLiteral("2. 00C7 - 4800"));

  // "По умолчанию" restores only the selected line.
  form_->ListBox2->SetLine(3, QStringLiteral("4. 0000 - 100000"));
  form_->ListBox2->SetLine(6, QStringLiteral("7. 1111 - 1111"));
  uitest::ClickLine(form_->ListBox2, 3);
  form_->BitBtn5->click();
  EXPECT_EQ(form_->ListBox2->Line(3), QStringLiteral("4. 00ED - 14400"));
  EXPECT_EQ(form_->ListBox2->Line(6), QStringLiteral("7. 1111 - 1111"));
  EXPECT_EQ(form_->ListBox2->ItemIndex(), 3);

  // A double click copies the line's own coefficient, not a recomputed one.
  form_->ListBox2->SetLine(2, QStringLiteral("3. 1234 - 9600"));
  uitest::ClickLine(form_->ListBox2, 2, /*twice=*/true);
  EXPECT_EQ(form_->Label6->text(), QStringLiteral("3."));
  EXPECT_EQ(form_->Edit4->text(), QStringLiteral("1234"));
  EXPECT_EQ(form_->Edit3->text(), QStringLiteral("9600"));

  // A coefficient of fewer than four digits does not enter a line.
  form_->Edit4->setText(QStringLiteral("12"));
  EXPECT_FALSE(form_->BitBtn10->isEnabled());
  form_->BitBtn10Click();
  EXPECT_EQ(form_->ListBox2->Line(2), QStringLiteral("3. 1234 - 9600"));
}

TEST_F(EditorTest, KeyLinesAreAppliedErasedAndCleared) {
  uitest::ClickLine(form_->ListBox1, 1, /*twice=*/true);
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("2."));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("FFFFFFFFFFFFFFFF"));
  form_->Edit1->setText(QStringLiteral("0123456789ABCDEF"));
  ASSERT_TRUE(form_->BitBtn6->isEnabled());
  form_->BitBtn6->click();
  EXPECT_EQ(form_->ListBox1->Line(1), QStringLiteral("2. 0123456789ABCDEF"));

  // A short key never enters a line.
  form_->Edit1->setText(QStringLiteral("0123"));
  EXPECT_FALSE(form_->BitBtn6->isEnabled());
  form_->BitBtn6Click();
  EXPECT_EQ(form_->ListBox1->Line(1), QStringLiteral("2. 0123456789ABCDEF"));

  form_->ListBox1->SetLine(4, QStringLiteral("5. 0000000000000000"));
  uitest::ClickLine(form_->ListBox1, 4);
  form_->BitBtn7->click();
  EXPECT_EQ(form_->ListBox1->Line(4), QStringLiteral("5. FFFFFFFFFFFFFFFF"));

  // A click into the key edit leaves the list without a selection.
  form_->Edit1Click();
  EXPECT_EQ(form_->ListBox1->ItemIndex(), -1);
  EXPECT_FALSE(form_->BitBtn6->isEnabled());
  EXPECT_FALSE(form_->BitBtn7->isEnabled());

  uitest::ClickLine(form_->ListBox1, 2);
  form_->BitBtn13->click();
  EXPECT_EQ(KeyLines(), zorbin_ui::ErasedKeyLines());
  EXPECT_EQ(form_->ListBox1->ItemIndex(), -1);
  EXPECT_FALSE(form_->BitBtn6->isEnabled());
  EXPECT_FALSE(form_->BitBtn7->isEnabled());
}

TEST_F(EditorTest, ShowingThePagesSelectsTheDevicesLines) {
  form_->ShowDevicePages(true);
  form_->ListBox1->Tag = 5;
  form_->ListBox2->Tag = 6;
  uitest::ClickLine(form_->ListBox2, 0, /*twice=*/true);
  ASSERT_TRUE(form_->BitBtn10->isEnabled());
  form_->ListBox2->SetItemIndex(-1);
  form_->PageControl1->setCurrentIndex(3);
  EXPECT_EQ(form_->ListBox2->ItemIndex(), 6);
  EXPECT_FALSE(form_->BitBtn10->isEnabled());  // no line was selected before
  form_->PageControl1->setCurrentIndex(2);
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 5);
  // The baud page's button comes back with a click on a line.
  uitest::ClickLine(form_->ListBox2, 6);
  form_->PageControl1->setCurrentIndex(3);
  EXPECT_TRUE(form_->BitBtn10->isEnabled());
}

// The number beside each edit names the line "Применить" writes to,
// whatever selects it.
TEST_F(EditorTest, TheLineNumberBesideTheEditFollowsTheSelectedLine) {
  form_->ShowDevicePages(true);
  form_->PageControl1->setCurrentWidget(form_->TabSheet3);
  uitest::ClickLine(form_->ListBox1, 2);
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("3."));
  form_->UpDown1->UpButton()->click();  // towards line 1
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 1);
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("2."));
  form_->ListBox1->Tag = 6;
  form_->PageControl1->setCurrentWidget(form_->TabSheet1);
  form_->PageControl1->setCurrentWidget(form_->TabSheet3);
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("7."));
  form_->Edit1Click();  // the key then stands on its own
  EXPECT_EQ(form_->Label1->text(), QStringLiteral("x."));

  form_->PageControl1->setCurrentWidget(form_->TabSheetSpeeds);
  uitest::ClickLine(form_->ListBox2, 4);
  EXPECT_EQ(form_->Label6->text(), QStringLiteral("5."));
  uitest::ClickLine(form_->ListBox2, 0);
  EXPECT_EQ(form_->Label6->text(), QStringLiteral("1."));
}

TEST_F(EditorTest, TheSelectionStaysWhileTheEditHasTheFocus) {
  form_->ShowDevicePages(true);
  form_->show();
  form_->PageControl1->setCurrentWidget(form_->TabSheetSpeeds);
  uitest::ClickLine(form_->ListBox2, 2, /*twice=*/true);
  ASSERT_TRUE(form_->BitBtn10->isEnabled());
  for (QLineEdit* edit : {form_->Edit3, form_->Edit4}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    const QPointF at(edit->rect().center());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, edit->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(edit, &e);
    }
    EXPECT_EQ(form_->ListBox2->ItemIndex(), 2);
    EXPECT_TRUE(form_->BitBtn10->isEnabled());
  }
  // The key page: the keyboard brings the focus to the field and the line
  // stays selected (a click into it is the designed way to let the key
  // stand on its own).
  form_->PageControl1->setCurrentWidget(form_->TabSheet3);
  uitest::ClickLine(form_->ListBox1, 3, /*twice=*/true);
  ASSERT_TRUE(form_->BitBtn6->isEnabled());
  form_->Edit1->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 3);
  EXPECT_TRUE(form_->BitBtn6->isEnabled());
  // Drawn as plainly as while the list has the focus.
  for (zorbin_ui::TListBox* list : {form_->ListBox1, form_->ListBox2}) {
    const QPalette& p = list->palette();
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::HighlightedText),
              p.color(QPalette::Active, QPalette::HighlightedText));
  }
}

TEST_F(EditorTest, ARefusedCharacterIsToldInTheStatusLine) {
  using uitest::Type;
  struct Case {
    QLineEdit* edit;
    const char* before;
    Qt::Key key;
    const char* typed;
    const char* status;
  };
  const Case cases[] = {
      {form_->Edit1, "", Qt::Key_G, "g", "Символ «g» не принят: код ключа — шестнадцатеричные цифры 0–9 и A–F."},
      {form_->Edit1, "0123456789ABCDEF", Qt::Key_7, "7", "Код ключа уже из 16 цифр: «7» не добавлен."},
      {form_->Edit4, "", Qt::Key_Space, " ",
       "Символ пробел не принят: коэффициент — шестнадцатеричные цифры 0–9 и A–F."},
      {form_->Edit4, "80E3", Qt::Key_1, "1", "Коэффициент уже из 4 цифр: «1» не добавлен."},
      {form_->Edit3, "", Qt::Key_A, "a", "Символ «a» не принят: скорость — десятичные цифры 0–9, в бит/с."},
      {form_->Edit3, "115200", Qt::Key_0, "0", "Скорость — не больше 6 цифр: «0» не добавлен."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    form_->SetStatus(QStringLiteral("before"));
    c.edit->setText(QString::fromUtf8(c.before));
    Type(c.edit, c.key, QString::fromUtf8(c.typed));
    EXPECT_EQ(c.edit->text(), QString::fromUtf8(c.before));  // still dropped
    EXPECT_EQ(form_->StatusLine->text(), QString::fromUtf8(c.status));
  }
  // What a field takes says nothing.
  form_->SetStatus(QStringLiteral("before"));
  form_->Edit1->clear();
  Type(form_->Edit1, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(form_->Edit1->text(), QStringLiteral("A"));
  EXPECT_EQ(form_->StatusLine->text(), QStringLiteral("before"));
}

TEST_F(EditorTest, ARateWithoutACoefficientIsToldInTheStatusLine) {
  uitest::ClickLine(form_->ListBox2, 0, /*twice=*/true);  // "1. 008E - 2400"
  struct Case {
    const char* rate;
    const char* status;  // "": the line is left as it was
    bool applies;
  };
  const Case cases[] = {
      {"1068", "Скорость 1068 бит/с не принята для строки 1: наименьшая — 1069 бит/с.", false},
      {"1069", "Скорость 1069 бит/с: коэффициент 1000 для строки 1.", true},
      {"12a", "Скорость «12a» не принята: это не число бит/с.", false},  // pasted
      {"0", "Скорость 0 бит/с не принята.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    form_->Edit3->setText(QString::fromUtf8(c.rate));
    EXPECT_EQ(form_->StatusLine->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(form_->BitBtn10->isEnabled(), c.applies);
    const QString line = form_->ListBox2->Line(0);
    form_->BitBtn10Click();
    if (c.applies) {
      EXPECT_EQ(form_->ListBox2->Line(0), QStringLiteral("1. 1000 - 1069"));
    } else {
      EXPECT_EQ(form_->ListBox2->Line(0), line);
      EXPECT_EQ(form_->StatusLine->text(), QString::fromUtf8(c.status));
    }
  }
  EXPECT_EQ(zorbin_ui::LowestRate(7), 1024u);  // factor 91: 1023 would give q = 65584
}

TEST_F(EditorTest, TheActiveKeyAndSpeedAreMarkedInTheirLists) {
  Zorbin_data::Image().Key = 2;
  Zorbin_data::Image().Speed = 5;
  form_->MarkActiveLines();
  for (zorbin_ui::TListBox* list : {form_->ListBox1, form_->ListBox2}) {
    const int marked = list == form_->ListBox1 ? 2 : 5;
    SCOPED_TRACE(list->objectName().toStdString());
    EXPECT_EQ(list->MarkedLine(), marked);
    for (int i = 0; i < list->count(); ++i) {
      EXPECT_EQ(list->item(i)->font().bold(), i == marked) << i;
      EXPECT_EQ(list->item(i)->data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("активн")), i == marked)
          << i;
    }
  }
  // The mark stays on its line when the line's text changes, and the line
  // itself keeps its fixed form.
  form_->ListBox1->SetLine(2, QStringLiteral("3. 0123456789ABCDEF"));
  EXPECT_TRUE(form_->ListBox1->item(2)->font().bold());
  EXPECT_EQ(form_->ListBox1->Line(2), QStringLiteral("3. 0123456789ABCDEF"));
  EXPECT_EQ(form_->ListBox1->item(2)->data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("3. 0123456789ABCDEF, активный ключ"));
  form_->BitBtn13Click();  // all lines erased: the active one is still marked
  EXPECT_TRUE(form_->ListBox1->item(2)->font().bold());
  Zorbin_data::Image().Key = 9;  // outside the list
  form_->MarkActiveLines();
  EXPECT_EQ(form_->ListBox1->MarkedLine(), -1);
}

}  // namespace
