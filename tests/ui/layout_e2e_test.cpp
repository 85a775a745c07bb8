// The window's layout as the user sees it, at the scale the test runs with
// (CTest runs it at 100 %, 150 % and 200 % through QT_SCALE_FACTOR): every
// caption keeps its padding inside its button, buttons of one group share a
// width, fixed windows offer no maximise button, and the key-read window
// shows its whole title, what to do and how long is left.
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "ui/controls.h"
#include "ui/formtm.h"
#include "ui_support.h"

namespace {

// Space left and right of a caption inside its button's frame.
constexpr int kMinPadding = 6;

class LayoutTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    CreateWindow();
    form_->ShowDevicePages(true);
  }

  // Every button with a caption on the window's pages.
  std::vector<QPushButton*> CaptionButtons() const {
    std::vector<QPushButton*> out;
    for (QPushButton* b : form_->findChildren<QPushButton*>())
      if (!b->text().isEmpty()) out.push_back(b);
    return out;
  }
};

TEST_F(LayoutTest, EveryCaptionKeepsItsPaddingInsideItsButton) {
  const std::vector<QPushButton*> buttons = CaptionButtons();
  ASSERT_GE(buttons.size(), 14u);
  for (QPushButton* b : buttons) {
    SCOPED_TRACE(b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"");
    const QFontMetrics metrics(b->font());
    if (auto* glyph = qobject_cast<zorbin_ui::TGlyphButton*>(b)) {
      const QRect caption = glyph->CaptionRect();
      const QRect picture = glyph->GlyphRect();
      EXPECT_GE(caption.left(), kMinPadding);
      EXPECT_LE(picture.right(), b->width() - 1 - kMinPadding);
      EXPECT_GE(caption.width(), metrics.horizontalAdvance(b->text()));
    } else {
      const int free = b->width() - metrics.horizontalAdvance(b->text());
      EXPECT_GE(free / 2, kMinPadding) << "width " << b->width();
    }
    EXPECT_GE(b->height(), metrics.height() + 4);
  }
}

TEST_F(LayoutTest, ButtonsOfOneGroupShareAWidth) {
  // The key page's column of four, and the read and save buttons that stand
  // at the same place on every page.
  const std::vector<std::vector<QPushButton*>> groups = {
      {form_->BitBtn6, form_->BitBtn7, form_->BitBtn8, form_->BitBtn9, form_->BitBtn10},
      {form_->BitBtn4, form_->BitBtn11, form_->BitBtn14},
      {form_->BitBtn3, form_->BitBtn12, form_->BitBtn15},
  };
  for (const auto& group : groups) {
    SCOPED_TRACE(group.front()->objectName().toStdString());
    for (QPushButton* b : group) {
      EXPECT_EQ(b->width(), group.front()->width()) << b->objectName().toStdString();
      EXPECT_EQ(b->x(), group.front()->x()) << b->objectName().toStdString();
    }
  }
  // Buttons of a row keep their gap of 10 and stay inside the page.
  const int page_width = form_->TabControl1->width();
  for (QPushButton* b : {form_->BitBtn3, form_->BitBtn12, form_->BitBtn15, form_->BitBtn18})
    EXPECT_EQ(b->geometry().right() + 1, page_width - 10) << b->objectName().toStdString();
  for (const auto& [left, right] : std::vector<std::pair<QPushButton*, QPushButton*>>{
           {form_->BitBtn4, form_->BitBtn3}, {form_->BitBtn13, form_->BitBtn11}, {form_->BitBtn5, form_->BitBtn14}})
    EXPECT_EQ(right->x() - left->geometry().right() - 1, 10) << left->objectName().toStdString();
  EXPECT_GT(form_->BitBtn5->x(), form_->BitBtn2->geometry().right());
  EXPECT_GT(form_->BitBtn13->x(), form_->ListBox1->x());
  // The key column stands beside the list, inside the page.
  EXPECT_GT(form_->BitBtn6->x(), form_->ListBox1->geometry().right());
  EXPECT_LE(form_->BitBtn6->geometry().right(), page_width - 1);
}

TEST_F(LayoutTest, FixedWindowsOfferNoMaximiseButton) {
  for (QWidget* w : std::vector<QWidget*>{form_, form2_}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  }
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
}

TEST_F(LayoutTest, TheKeyReadWindowShowsItsTitleThePromptAndACancel) {
  form2_->ProgressReset();
  form2_->show();
  ASSERT_TRUE(uitest::WaitFor([&] { return form2_->isVisible(); }));
  const QFontMetrics metrics(form2_->font());
  // The title bar also holds the icon and the close button.
  EXPECT_GE(form2_->width(), metrics.horizontalAdvance(form2_->windowTitle()) + 100);
  EXPECT_TRUE(form2_->Label1->text().startsWith(QStringLiteral("Приложите ключ к считывателю.")))
      << form2_->Label1->text().toStdString();
  EXPECT_TRUE(form2_->Label1->text().contains(QStringLiteral("Осталось 18 с.")))
      << form2_->Label1->text().toStdString();
  for (QWidget* w : std::vector<QWidget*>{form2_->Label1, form2_->ProgressBar1, form2_->Button1}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_GE(w->width(), w->sizeHint().width());
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
    EXPECT_TRUE(form2_->rect().contains(w->geometry()));
  }
  EXPECT_EQ(form2_->Button1->text(), QStringLiteral("Отмена"));
  const QFontMetrics button(form2_->Button1->font());
  EXPECT_GE((form2_->Button1->width() - button.horizontalAdvance(form2_->Button1->text())) / 2, kMinPadding);
  // The seconds count down with the bar and never go up.
  int last = form2_->SecondsLeft();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(form2_->ProgressTick());
    EXPECT_LE(form2_->SecondsLeft(), last);
    last = form2_->SecondsLeft();
  }
  EXPECT_EQ(last, 0);
  EXPECT_TRUE(form2_->Label1->text().contains(QStringLiteral("Осталось 0 с.")));
  EXPECT_FALSE(form2_->ProgressTick());
  form2_->hide();
  EXPECT_FALSE(form2_->Cancelled());  // the program's hide is no cancel
}

}  // namespace
