// The window's file actions: saving and loading a configuration file through
// the dialogs (with the chosen name kept while the action waits), and the
// updater run from choosing the program to reconnecting.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ui/controls.h"
#include "ui/status_line.h"
#include "ui_support.h"

namespace {

using uitest::WaitFor;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text, bool executable = false) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

class FileTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorbin-ui-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    WindowFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The next file dialog answers `name` ("" cancels) and records its filters.
  void Answer(const fs::path& name) {
    form_->RunFileDialog = [this, name](QFileDialog& dialog) {
      filters_ = dialog.nameFilters();
      return QString::fromStdString(name.string());
    };
  }

  fs::path dir_;
  QStringList filters_;
};

TEST_F(FileTest, SavingAndLoadingAConfigurationFile) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));

  // Cancelled: nothing is written.
  Answer("");
  form_->BitBtn1->click();
  EXPECT_TRUE(fs::is_empty(dir_));

  // The lists as the window created them give the 630-byte file.
  Answer(dir_ / "settings");
  form_->BitBtn1->click();
  EXPECT_EQ(filters_, QStringList{QStringLiteral("Config (*.cfg)")});
  const std::string saved = ReadFile(dir_ / "settings.cfg");
  EXPECT_EQ(saved.size(), 630u);
  EXPECT_EQ(saved.substr(0, 10), "[Config]\r\n");
  EXPECT_NE(saved.find("[Speeds7]\r\nBaud=115200\r\nKoef=FDBA\r\n"), std::string::npos);

  // Loading shows the file's settings on every page, changing only what the
  // file names.
  WriteFile(dir_ / "load.cfg",
            "[Config]\r\nMode=3\r\nKey=2\r\nSpeed=4\r\n[Modes_3]\r\nOnPwr=1\r\nU_Pwr=1\r\nU_TTL=0\r\n"
            "[Keys]\r\nKey2=0123456789abcdef\r\n[Speeds4]\r\nBaud=12300\r\nKoef=E9C2\r\n");
  Answer(dir_ / "load.cfg");
  form_->BitBtn2->click();
  EXPECT_EQ(filters_, QStringList{QStringLiteral("Config (*.cfg)")});
  ASSERT_TRUE(WaitFor([&] { return form_->ListBox2->ItemIndex() == 4 && Quiet(); }));
  EXPECT_EQ(form_->TabControl1->TabIndex(), 3);
  EXPECT_TRUE(form_->CheckBox1->isChecked());
  EXPECT_EQ(form_->ComboBox2->currentIndex(), 1);
  EXPECT_EQ(form_->ListBox1->ItemIndex(), 2);
  EXPECT_EQ(form_->ListBox1->Line(2), QStringLiteral("3. 0123456789ABCDEF"));
  EXPECT_EQ(form_->ListBox1->Line(0), QStringLiteral("1. FFFFFFFFFFFFFFFF"));
  EXPECT_EQ(form_->ListBox2->Line(4), QStringLiteral("5. C2E9 - 12300"));
  EXPECT_EQ(form_->ListBox2->Line(0), QStringLiteral("1. 008E - 2400"));

  // A value that is not a number stops the load with the error text; the
  // window is not refreshed and the scan keeps the timer.
  WriteFile(dir_ / "bad.cfg", "[Config]\r\nMode=abc\r\nKey=0\r\n");
  form_->ListBox1->SetLine(2, QStringLiteral("3. 1111111111111111"));
  Answer(dir_ / "bad.cfg");
  form_->BitBtn2->click();
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::TimerScanTimer);
  uitest::Pump(300);
  EXPECT_EQ(form_->ListBox1->Line(2), QStringLiteral("3. 1111111111111111"));
  uitest::CloseMessageBoxes();

  // A rate that is not a number writes no file.
  form_->ListBox2->SetLine(0, QStringLiteral("1. 008E - 24x0"));
  Answer(dir_ / "broken.cfg");
  form_->BitBtn1->click();
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_FALSE(fs::exists(dir_ / "broken.cfg"));
  EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::TimerScanTimer);
  uitest::CloseMessageBoxes();

  // A file that cannot be created is told.
  form_->ListBox2->SetLine(0, QStringLiteral("1. 008E - 2400"));
  Answer(dir_ / "no-such-folder" / "x.cfg");
  form_->BitBtn1->click();
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_EQ(uitest::MessageBoxes().back()->text(), QStringLiteral("Файл не сохранён!"));
}

TEST_F(FileTest, ASaveWhileTheEngineIsBusyKeepsTheChosenName) {
  StartSim();
  CreateWindow();
  ASSERT_TRUE(WaitConnected());
  // A second converter appears: the engine stays busy for four seconds while
  // the first one stays selected.
  std::unique_ptr<zorbin_sim::Simulator> second = MakeSim(1, zorbin_sim::DefaultState());
  ASSERT_TRUE(WaitLongBusy());
  Answer(dir_ / "later.cfg");
  form_->BitBtn1->click();
  EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::SaveConfiguration);
  EXPECT_FALSE(fs::exists(dir_ / "later.cfg"));
  Answer(dir_ / "other.cfg");  // a dialog used meanwhile does not change it
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "later.cfg"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(dir_ / "other.cfg"));
  second->Stop();
}

class UpdaterTest : public FileTest {};

TEST_F(UpdaterTest, TheUpdaterRunsWithTheDeviceInItsBootLoaderAndTheToolReconnects) {
  StartSim();
  CreateWindow();
  ASSERT_TRUE(WaitConnected());
  sim().ClearLog();

  // The updater waits for a go file so that the locked window can be seen.
  const fs::path marker = dir_ / "ran";
  const fs::path go = dir_ / "go";
  WriteFile(dir_ / "updater",
            "#!/bin/sh\ntouch '" + marker.string() + "'\nwhile [ ! -e '" + go.string() +
                "' ]; do sleep 0.05; done\n",
            /*executable=*/true);
  Answer(dir_ / "updater");
  form_->BitBtn16->click();
  EXPECT_EQ(filters_, (QStringList{QStringLiteral("Update (*.exe)"), QStringLiteral("Программа (*)")}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  EXPECT_EQ(Frames().front(), "63 01 FF");
  EXPECT_EQ(sim().State().firmware, zorbin_sim::Firmware::Boot);
  ASSERT_TRUE(WaitFor([&] { return !form_->ComboBox1->isEnabled(); }));
  EXPECT_FALSE(form_->PageControl1->isEnabled());
  EXPECT_FALSE(form_->Memo1->isEnabled());
  WriteFile(go, "");

  // After the pause the device is found in its boot loader.
  ASSERT_TRUE(WaitFor(
      [&] {
        return form_->ComboBox1->isEnabled() && form_->BitBtn16->isEnabled() && !form_->BitBtn18->isEnabled() &&
               Quiet() && sim().Log().size() >= 3;
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(form_->PageControl1->isTabVisible(1));
  EXPECT_TRUE(form_->BitBtn17->isEnabled());
}

// A file that cannot start here is refused with the reason and what to do,
// and the converter is not sent anything: it stays in its main firmware.
TEST_F(UpdaterTest, AFileThatCannotStartHereIsRefusedBeforeTheDeviceIsTouched) {
  StartSim();
  CreateWindow();
  ASSERT_TRUE(WaitConnected());
  WriteFile(dir_ / "notes.txt", "not a program\n", /*executable=*/true);
  WriteFile(dir_ / "flash.exe", std::string("MZ\x90\0PE", 6), /*executable=*/false);
  WriteFile(dir_ / "update.sh", "#!/bin/sh\nexit 0\n", /*executable=*/false);
  const struct {
    fs::path file;
    const char* reason;  // part of the message
  } cases[] = {
      {dir_ / "flash.exe", "программа для Windows"},
      {dir_ / "notes.txt", "не является программой"},
      {dir_ / "update.sh", "chmod +x"},
      {dir_ / "missing", "не найден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    sim().ClearLog();
    Answer(c.file);
    form_->BitBtn16->click();
    EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::TimerScanTimer);  // nothing armed
    ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
    const QString text = uitest::MessageBoxes().back()->text();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Прибор не переводился в режим загрузчика"))) << text.toStdString();
    EXPECT_TRUE(form_->StatusLine->text().contains(QStringLiteral("Обновление не начато")));
    uitest::CloseMessageBoxes();
    uitest::Pump(300);
    EXPECT_TRUE(sim().Log().empty()) << ::testing::PrintToString(Frames());
    EXPECT_EQ(sim().State().firmware, zorbin_sim::Firmware::Main);
  }
}

// A program that passes the check and still does not start (here: a script
// whose interpreter is missing) is told as before.
TEST_F(UpdaterTest, AProgramThatCannotStartIsToldAndClosingTheWindowThenEndsPromptly) {
  StartSim();
  CreateWindow();
  ASSERT_TRUE(WaitConnected());
  WriteFile(dir_ / "update", "#!/nonexistent/interpreter\n", /*executable=*/true);
  Answer(dir_ / "update");
  form_->BitBtn16->click();
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(uitest::MessageBoxes().back()->text(), QStringLiteral("GetLastError = 2"));
  // The step waits for the box; closing the window must not.
  QElapsedTimer timer;
  timer.start();
  CloseWindow();
  EXPECT_LT(timer.elapsed(), 3000);
}

}  // namespace
