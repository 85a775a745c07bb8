// The window's file actions: saving and loading a configuration file through
// the dialogs (with the chosen name kept while the action waits), and the
// updater run from choosing the program to reconnecting.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "image/config_file.h"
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

// The name the save writes for a typed name.
std::string zorbin_ui_test_name(const char* typed) { return Zorbin_data::ConfigFileName(typed); }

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

// A converter in mode 0 with every option off.
zorbin_sim::DeviceState PlainState() {
  zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
  state.mode = 0;
  state.saved_mode = 0;
  state.active_options = 0;
  state.mode_options = {};
  return state;
}

class LoadTest : public FileTest {
 protected:
  void Connect() {
    StartSim(PlainState());
    CreateWindow();
    ASSERT_TRUE(WaitConnected());
    sim().ClearLog();
  }
  void Load(const std::string& name, const std::string& text) {
    WriteFile(dir_ / name, text);
    Answer(dir_ / name);
    form_->BitBtn2->click();
  }
  // "Сохранить" on the modes page; the frames it sent.
  std::vector<std::string> SaveModes(std::size_t frames) {
    sim().ClearLog();
    form_->BitBtn3->click();
    EXPECT_TRUE(WaitFrames(frames)) << ::testing::PrintToString(Frames());
    uitest::Pump(200);
    return uitest::WithoutRepeats(Frames());
  }
};

// A file that stops half-way changes nothing: the next save writes what the
// window shows, not the options read before the faulty line.
TEST_F(LoadTest, AFailedLoadChangesNothingAndNamesTheLine) {
  Connect();
  Load("bad.cfg", "[Config]\r\nMode=0\r\n[Modes_0]\r\nOnPwr=1\r\nU_Pwr=1\r\nU_TTL=0\r\n[Speeds0]\r\nBaud=24OO\r\n");
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_EQ(uitest::MessageBoxes().back()->text(), QStringLiteral("Строка 8: \"24OO\" - недопустимое целое значение"));
  EXPECT_TRUE(
      form_->StatusLine->text().startsWith(QStringLiteral("Файл «bad.cfg» не загружен, настройки не изменены.")))
      << form_->StatusLine->text().toStdString();
  uitest::CloseMessageBoxes();
  EXPECT_FALSE(form_->CheckBox1->isChecked());
  EXPECT_EQ(SaveModes(2), (std::vector<std::string>{"61 01 03", "61 07 33 00 00 00 00 00 00"}));
  EXPECT_EQ(sim().State().mode_options[0], 0);

  // A file without one settings line is no settings file: told, nothing changed.
  Load("picture.cfg", "\x89PNG\r\n");
  ASSERT_TRUE(WaitFor([] { return !uitest::MessageBoxes().empty(); }));
  EXPECT_TRUE(uitest::MessageBoxes().back()->text().contains(QStringLiteral("не найдено ни одной строки настроек")));
  uitest::CloseMessageBoxes();
  EXPECT_TRUE(WaitFor([&] { return Quiet(); }));
}

// A loaded mode is put on the device by the modes save, with the mode tab's
// request, before the saved mode is stored: the device and the information
// page then agree.
TEST_F(LoadTest, TheModesSaveSelectsALoadedModeFirst) {
  Connect();
  Load("mode3.cfg", "[Config]\r\nMode=3\r\n[Modes_3]\r\nOnPwr=1\r\nU_Pwr=1\r\nU_TTL=0\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 3 && Quiet(); }));
  EXPECT_TRUE(WaitFor([&] { return form_->StatusLine->text().contains(QStringLiteral("В прибор они не записаны")); }))
      << form_->StatusLine->text().toStdString();
  EXPECT_TRUE(sim().Log().empty());  // a load sends nothing

  // A save the device does not answer leaves the mode to be selected by the
  // next one.
  sim().Silence(true);
  const std::vector<std::string> unanswered = SaveModes(3);
  ASSERT_EQ(unanswered.size(), 1u);
  EXPECT_EQ(unanswered[0].substr(0, 8), "61 07 33");
  ASSERT_TRUE(WaitFor([&] { return form_->StatusLine->text().contains(QStringLiteral("не ответил")); }));
  sim().Silence(false);

  const std::vector<std::string> frames = SaveModes(3);
  // The loaded options are stored before the select starts the mode on them.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].substr(0, 8), "61 07 33");
  EXPECT_EQ(frames[1], "61 01 30");
  EXPECT_EQ(frames[2], "61 01 03");
  const zorbin_sim::DeviceState state = sim().State();
  EXPECT_EQ(state.mode, 3);
  EXPECT_EQ(state.saved_mode, 3);
  EXPECT_EQ(state.mode_options[3] & 0xE0, 0xC0);  // the loaded options survived the select
  EXPECT_EQ(state.active_options & 0x09, 0x09);   // power on, 5 V, in effect
  EXPECT_TRUE(form_->Memo1->toPlainText().contains(QStringLiteral("RS232 - TTL,")));
  EXPECT_TRUE(form_->Memo1->toPlainText().contains(QStringLiteral("Питание выхода:  вкл")));
  EXPECT_TRUE(WaitFor([&] {
    return form_->StatusLine->text() == QStringLiteral("Режим «RS232-TTL» выбран, режимы записаны в прибор.");
  })) << form_->StatusLine->text().toStdString();

  // Once there, the next save is the plain one again.
  EXPECT_EQ(SaveModes(2)[0], "61 01 03");
  // A file whose mode the device is already in is saved the plain way.
  Load("same.cfg", "[Config]\r\nMode=3\r\n[Modes_3]\r\nU_TTL=1\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->ComboBox3->currentIndex() == 1 && Quiet(); }));
  const std::vector<std::string> plain = SaveModes(2);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], "61 01 03");
  EXPECT_EQ(sim().State().mode_options[3] & 0xE0, 0xE0);
}

// While the tab shows a loaded mode that the converter is not running, the
// option controls edit that mode's stored options: the converter is sent
// nothing (its running mode keeps its options), the line says so, and the
// modes save stores what was clicked.
TEST_F(LoadTest, AnOptionOfAnUnsentLoadedModeSendsNothing) {
  Connect();
  Load("mode3.cfg", "[Config]\r\nMode=3\r\n[Modes_3]\r\nOnPwr=0\r\nU_Pwr=0\r\nU_TTL=0\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 3 && Quiet(); }));
  ASSERT_TRUE(form_->CheckBox1->isEnabled());
  const zorbin_sim::DeviceState before = sim().State();
  auto choose = [](QComboBox* box, int item) {
    box->setCurrentIndex(item);
    emit box->activated(item);
  };
  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"питание выхода: вкл", [&] { form_->CheckBox1->click(); }},
      {"напряжение выхода: 5 В", [&] { choose(form_->ComboBox2, 1); }},
      {"напряжение TTL: 5 В", [&] { choose(form_->ComboBox3, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    const QString status = form_->StatusLine->text();
    EXPECT_EQ(status, QStringLiteral("Не отправлено в прибор (%1): режим «RS232-TTL» в нём ещё не выбран. Запишется "
                                     "кнопкой «Сохранить».")
                          .arg(QString::fromUtf8(c.what)));
    EXPECT_TRUE(form_->TimerScanHandler() == &TForm1::TimerScanTimer);
  }
  uitest::Pump(500);
  EXPECT_TRUE(sim().Log().empty()) << ::testing::PrintToString(Frames());
  const zorbin_sim::DeviceState after = sim().State();
  EXPECT_EQ(after.mode, 0);
  EXPECT_EQ(after.active_options, before.active_options);
  EXPECT_EQ(after.mode_options, before.mode_options);

  // The save makes the loaded mode the running one, with what was clicked.
  const std::vector<std::string> frames = SaveModes(3);
  ASSERT_EQ(frames.size(), 3u) << ::testing::PrintToString(frames);
  EXPECT_EQ(frames[0].substr(0, 8), "61 07 33");
  EXPECT_EQ(frames[1], "61 01 30");
  EXPECT_EQ(sim().State().mode_options[3] & 0xE0, 0xE0);
  // From then on an option goes to the converter at once.
  sim().ClearLog();
  form_->CheckBox1->click();
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(uitest::WithoutRepeats(Frames()), std::vector<std::string>{"61 01 01"});
}

// Whether a loaded mode is unsent is judged against the mode the converter
// was last read in, not against the file loaded before; a connect clears it.
TEST_F(LoadTest, AnUnsentModeIsJudgedAgainstTheConvertersMode) {
  Connect();
  Load("mode3.cfg", "[Config]\r\nMode=3\r\n[Modes_3]\r\nOnPwr=0\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 3 && Quiet(); }));
  ASSERT_TRUE(form_->LoadedModeUnsent());
  // A second file in the mode the converter runs: nothing left unsent.
  Load("mode0.cfg", "[Config]\r\nMode=0\r\n[Modes_0]\r\nOnPwr=0\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 0 && Quiet(); }));
  EXPECT_FALSE(form_->LoadedModeUnsent());
  form_->CheckBox1->click();
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(uitest::WithoutRepeats(Frames()), std::vector<std::string>{"61 01 11"});

  // A connect reads the converter's mode again.
  Load("mode3.cfg", "[Config]\r\nMode=3\r\n[Modes_3]\r\nOnPwr=0\r\n");
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 3 && Quiet(); }));
  ASSERT_TRUE(form_->LoadedModeUnsent());
  form_->ComboBox1Change();
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 0 && Quiet(); }));
  EXPECT_FALSE(form_->LoadedModeUnsent());
}

// The configuration read from the device's memory shows the saved mode; a
// converter running another mode is not sent the options of the tab shown.
TEST_F(LoadTest, TheSavedModeReadFromMemoryIsUnsentWhenTheConverterRunsAnother) {
  zorbin_sim::DeviceState state = PlainState();
  state.saved_mode = 4;
  StartSim(state);
  CreateWindow();
  ASSERT_TRUE(WaitConnected());
  sim().ClearLog();
  form_->BitBtn18->click();
  ASSERT_TRUE(WaitFor([&] { return form_->TabControl1->TabIndex() == 4 && Quiet(); }));
  sim().ClearLog();
  form_->CheckBox3->click();
  EXPECT_TRUE(form_->StatusLine->text().startsWith(QStringLiteral("Не отправлено в прибор")))
      << form_->StatusLine->text().toStdString();
  uitest::Pump(300);
  EXPECT_TRUE(sim().Log().empty()) << ::testing::PrintToString(Frames());
  const std::vector<std::string> frames = SaveModes(3);
  ASSERT_EQ(frames.size(), 3u) << ::testing::PrintToString(frames);
  EXPECT_EQ(frames[1], "61 01 40");
  EXPECT_EQ(sim().State().mode, 4);
}

// The save asks about the file it will really write, once, however the name
// was typed.
TEST_F(FileTest, ReplacingAnExistingFileIsAskedOnceWhateverTheNameTyped) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  const fs::path file = dir_ / "settings.cfg";
  const struct {
    const char* typed;
    bool exists;
    bool yes;
  } cases[] = {
      {"settings", true, false},    {"settings", true, true},
      {"settings.cfg", true, true}, {"settings.CFG", false, true},  // another file: "settings.CFG" does not exist
      {"new", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.yes ? " yes" : " no"));
    WriteFile(file, "old");
    std::error_code ec;
    fs::remove(dir_ / "settings.CFG", ec);
    fs::remove(dir_ / "new.cfg", ec);
    Answer(dir_ / c.typed);
    form_->BitBtn1->click();
    uitest::Pump(100);
    const std::vector<QMessageBox*> boxes = uitest::MessageBoxes();
    if (!c.exists) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_TRUE(fs::exists(dir_ / zorbin_ui_test_name(c.typed)));
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->objectName(), QStringLiteral("OverwriteQuestion"));
    EXPECT_TRUE(boxes[0]->text().contains(QString::fromStdString(file.string())));
    EXPECT_EQ(ReadFile(file), "old");  // nothing written while asking
    boxes[0]->button(c.yes ? QMessageBox::Yes : QMessageBox::No)->click();
    uitest::Pump(100);
    EXPECT_TRUE(uitest::MessageBoxes().empty());  // asked once
    EXPECT_EQ(ReadFile(file).size(), c.yes ? 630u : 3u);
  }
  // The dialog itself never asks: the window does, about the final name.
  EXPECT_TRUE(form_->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

// The dialogs open in the user's home, then in the folder last used.
TEST_F(FileTest, DialogsOpenInTheFolderLastUsed) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  QString opened_in;
  auto answer = [&](const fs::path& name) {
    form_->RunFileDialog = [&opened_in, name](QFileDialog& dialog) {
      opened_in = dialog.directory().absolutePath();
      return QString::fromStdString(name.string());
    };
  };
  answer("");
  form_->BitBtn2->click();
  EXPECT_EQ(opened_in, QDir::homePath());
  form_->BitBtn1->click();
  EXPECT_EQ(opened_in, QDir::homePath());  // a cancelled dialog changes nothing

  fs::create_directories(dir_ / "sub");
  answer(dir_ / "sub" / "saved");
  form_->BitBtn1->click();
  ASSERT_TRUE(fs::exists(dir_ / "sub" / "saved.cfg"));
  answer("");
  form_->BitBtn2->click();  // the other dialog, too
  EXPECT_EQ(opened_in, QString::fromStdString((dir_ / "sub").string()));
  // The updater's dialog keeps a folder of its own. (No converter is
  // attached; the files chosen are refused before one would be needed.)
  form_->BitBtn16->setEnabled(true);
  form_->BitBtn16->click();
  EXPECT_EQ(opened_in, QDir::homePath());
  fs::create_directories(dir_ / "tools");
  WriteFile(dir_ / "tools" / "updater", "#!/bin/sh\n", /*executable=*/false);  // refused, but chosen
  answer(dir_ / "tools" / "updater");
  form_->BitBtn16->click();
  uitest::CloseMessageBoxes();
  answer("");
  form_->BitBtn16->click();
  EXPECT_EQ(opened_in, QString::fromStdString((dir_ / "tools").string()));
  form_->BitBtn2->click();
  EXPECT_EQ(opened_in, QString::fromStdString((dir_ / "sub").string()));
}

// The updater's dialog offers the programs of this system: files it may
// execute, whatever their name; the settings dialog that shares it lists
// settings files again afterwards.
TEST_F(FileTest, TheUpdaterDialogOffersExecutableFiles) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  WriteFile(dir_ / "flash", "#!/bin/sh\n", /*executable=*/true);
  WriteFile(dir_ / "notes.txt", "text\n", /*executable=*/false);
  WriteFile(dir_ / "flash.exe", "MZ", /*executable=*/false);
  WriteFile(dir_ / "saved.cfg", "[Config]\r\n", /*executable=*/false);
  fs::create_directories(dir_ / "folder");
  QStringList listed;
  form_->RunFileDialog = [&](QFileDialog& dialog) {
    filters_ = dialog.nameFilters();
    QStringList patterns;
    // "Name (*.a *.b)": the patterns are the words in the parentheses.
    for (const QString& filter : dialog.nameFilters())
      patterns << QRegularExpression(QStringLiteral("\\(([^)]*)\\)")).match(filter).captured(1).split(QLatin1Char(' '));
    listed = QDir(QString::fromStdString(dir_.string())).entryList(patterns, dialog.filter(), QDir::Name);
    return QString();
  };
  form_->BitBtn16->setEnabled(true);  // the dialog is cancelled: no converter is needed
  form_->BitBtn16->click();
  EXPECT_EQ(filters_, QStringList{QStringLiteral("Исполняемые файлы (*)")});
  EXPECT_EQ(listed, (QStringList{QStringLiteral("flash"), QStringLiteral("folder")}));
  form_->BitBtn2->click();
  EXPECT_EQ(filters_, QStringList{QStringLiteral("Config (*.cfg)")});
  EXPECT_EQ(listed, (QStringList{QStringLiteral("folder"), QStringLiteral("saved.cfg")}));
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
            "#!/bin/sh\ntouch '" + marker.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\n",
            /*executable=*/true);
  Answer(dir_ / "updater");
  form_->BitBtn16->setEnabled(true);  // the dialog is cancelled: no converter is needed
  form_->BitBtn16->click();
  EXPECT_EQ(filters_, QStringList{QStringLiteral("Исполняемые файлы (*)")});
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
  // The stand-in updater flashed nothing: the update is not told as done.
  EXPECT_TRUE(WaitFor([&] { return form_->StatusLine->text().startsWith(QStringLiteral("Обновление не удалось")); }))
      << form_->StatusLine->text().toStdString();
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
