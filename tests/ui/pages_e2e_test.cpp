// Every page of the window renders with the converter's data after the
// connect. With ZORBIN_SCREENSHOT_DIR set (scripts/screenshot, under a real
// X server) the pages are also saved there as PNG files.
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>

#include <cstdlib>

#include "ui/formtm.h"
#include "ui_support.h"

namespace {

class PagesTest : public uitest::WindowFixture {};

TEST_F(PagesTest, EveryPageRendersAfterTheConnect) {
  zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
  state.mode = 0;
  state.active_options = 0x09;  // power on, 5 V output
  state.mode_options[0] = 0xC0;
  state.output_voltage = 50;
  state.key = 1;
  state.speed = 4;
  state.keys[0] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01};
  state.keys[1] = {0xA8, 0x3C, 0x5E, 0x0D, 0x00, 0x00, 0x00, 0x01};
  StartSim(state);
  CreateWindow();
  ASSERT_TRUE(WaitConnected());

  const char* dir = std::getenv("ZORBIN_SCREENSHOT_DIR");
  const char* names[] = {"information", "modes", "keys", "speeds"};
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(names[page]);
    form_->PageControl1->setCurrentIndex(page);
    uitest::Pump(200);
    const QImage image = form_->grab().toImage();
    ASSERT_EQ(image.size(), form_->size() * form_->devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8);  // text and controls, not a blank frame
    if (dir) {
      const QString path = QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(dir)).arg(page).arg(names[page]);
      EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
  }

  // The key-read window while it waits for a key: its prompt, the seconds
  // left and the cancel button, over the keys page.
  form_->PageControl1->setCurrentIndex(2);
  form_->BitBtn8->click();
  ASSERT_TRUE(uitest::WaitFor([&] { return form2_->isVisible() && form2_->ProgressBar1->value() < 280; }));
  const QImage waiting = form2_->grab().toImage();
  EXPECT_EQ(waiting.size(), form2_->size() * form2_->devicePixelRatio());
  if (dir) {
    const QString path = QStringLiteral("%1/4-key-read.png").arg(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(waiting.save(path)) << path.toStdString();
  }
  form2_->Button1->click();
  EXPECT_TRUE(uitest::WaitFor([&] { return Quiet(); }));
}

}  // namespace
