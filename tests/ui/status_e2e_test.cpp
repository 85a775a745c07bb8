// The status line: what the tool is doing from the first moment, and how
// every action ended, failures included, as the steps report them.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>

#include "engine/comand_class.h"
#include "ui/controls.h"
#include "ui/status_line.h"
#include "ui_support.h"
#include "update/winprocess.h"

namespace {

using uitest::WaitFor;

// A converter in mode 0 with every option off.
zorbin_sim::DeviceState PlainState() {
  zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
  state.mode = 0;
  state.saved_mode = 0;
  state.active_options = 0;
  state.mode_options = {};
  return state;
}

class StatusTest : public uitest::WindowFixture {
 protected:
  QString Status() const { return form_->StatusLine->text(); }
  bool StatusIs(const QString& text) {
    return WaitFor([&] { return Status() == text && Quiet(); });
  }
  bool StatusHas(const QString& part, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitFor([&] { return Status().contains(part); }, timeout);
  }
  void Connect() {
    StartSim(PlainState());
    CreateWindow();
    ASSERT_TRUE(WaitConnected());
    sim().ClearLog();
  }
};

TEST_F(StatusTest, FromTheStartTheLineTellsSearchingWaitingReadingAndNothingFound) {
  CreateWindow();
  EXPECT_EQ(Status(), QStringLiteral("Поиск преобразователей…"));
  EXPECT_TRUE(StatusIs(QStringLiteral("Преобразователь не найден. Подключите его к порту USB компьютера.")))
      << Status().toStdString();

  // A converter is plugged in: the four seconds it is given to start are
  // not a blank window.
  StartSim(PlainState());
  EXPECT_TRUE(StatusHas(QStringLiteral("ждём 4 с"))) << Status().toStdString();
  EXPECT_FALSE(Threadhandler::EngineIsIdle());
  EXPECT_TRUE(StatusHas(QStringLiteral("Чтение настроек преобразователя"), std::chrono::seconds(30)))
      << Status().toStdString();
  ASSERT_TRUE(WaitConnected());
  EXPECT_TRUE(StatusIs(QStringLiteral("Настройки преобразователя прочитаны."))) << Status().toStdString();

  // An action that succeeds says what it did, and only once it is done.
  form_->BitBtn3->click();
  EXPECT_EQ(Status(), QStringLiteral("Запись режимов…"));
  EXPECT_TRUE(StatusIs(QStringLiteral("Режимы записаны в прибор."))) << Status().toStdString();
  form_->CheckBox1->click();
  EXPECT_TRUE(StatusIs(QStringLiteral("Записано в прибор: питание выхода: вкл."))) << Status().toStdString();

  // The converter goes away.
  StopSim();
  EXPECT_TRUE(StatusIs(QStringLiteral("Преобразователь не найден. Подключите его к порту USB компьютера.")))
      << Status().toStdString();
}

// A converter that stops answering: the three tries end with what the
// device never acknowledged, and the line keeps saying so.
TEST_F(StatusTest, AnActionTheDeviceDoesNotAnswerSaysWhatWasNotWritten) {
  Connect();
  sim().Silence(true);
  const struct {
    const char* what;
    std::function<void()> act;
    const char* status;
    std::vector<std::string> frames;
  } cases[] = {
      {"save modes",
       [&] { form_->BitBtn3->click(); },
       "Преобразователь не ответил после трёх попыток. Не записано: сохранённый режим, параметры режимов.",
       {"61 01 03", "61 01 03", "61 01 03"}},
      {"save keys",
       [&] { form_->BitBtn12->click(); },
       "Преобразователь не ответил после трёх попыток. Не записано: ключи 1–4, ключи 5–8, номер активного ключа.",
       {"61 21 43 …", "61 21 43 …", "61 21 43 …"}},
      {"output power",
       [&] { form_->CheckBox1->click(); },
       "Преобразователь не ответил после трёх попыток. Не записано: питание выхода: вкл.",
       {"61 01 11", "61 01 11", "61 01 11"}},
      {"read keys",
       [&] { form_->BitBtn11->click(); },
       "Преобразователь не ответил после трёх попыток; чтение прервано.",
       {"62 01 13", "62 01 13", "62 01 13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim().ClearLog();
    c.act();
    ASSERT_TRUE(WaitFrames(c.frames.size()));
    EXPECT_TRUE(StatusIs(QString::fromUtf8(c.status))) << Status().toStdString();
    uitest::ExpectShownWhole(form_->StatusLine, QString::fromUtf8(c.status));
    // An expected frame ending in "…" fixes only its start.
    std::vector<std::string> frames = Frames();
    for (std::size_t i = 0; i < frames.size() && i < c.frames.size(); ++i) {
      const std::string& want = c.frames[i];
      if (want.size() > 4 && want.compare(want.size() - 4, 4, " …") == 0) frames[i].resize(want.size() - 4);
    }
    std::vector<std::string> wanted;
    for (const std::string& want : c.frames)
      wanted.push_back(want.size() > 4 && want.compare(want.size() - 4, 4, " …") == 0 ? want.substr(0, want.size() - 4)
                                                                                      : want);
    EXPECT_EQ(frames, wanted);
    uitest::Pump(300);  // the next scan ticks do not overwrite it
    EXPECT_EQ(Status(), QString::fromUtf8(c.status));
  }
}

TEST_F(StatusTest, AKeyReadTellsWhetherAKeyCame) {
  Connect();
  form_->BitBtn8->click();
  EXPECT_EQ(Status(), QStringLiteral("Чтение ключа: приложите ключ к считывателю…"));
  ASSERT_TRUE(WaitFor([&] { return form2_->ProgressBar1->value() < 295; }));
  form2_->close();  // the user gives up waiting
  EXPECT_TRUE(StatusIs(QStringLiteral("Ключ не прочитан: к считывателю не приложили ключ."))) << Status().toStdString();

  form_->BitBtn8->click();
  ASSERT_TRUE(WaitFor([&] { return form2_->ProgressBar1->value() < 295; }));
  sim().ApplyKey({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(StatusIs(QStringLiteral("Ключ прочитан."))) << Status().toStdString();
}

// A port whose converter answers neither probe is dropped from the list; the
// user learns that it was found and left alone.
TEST_F(StatusTest, APortThatNeverAnswersIsToldAboutAndLeftAlone) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  StartSim();
  sim().Silence(true);  // before the scan's pause for the new port has ended
  const QString expected =
      QStringLiteral(
          "Преобразователь не найден. Подключите его к порту USB компьютера. Порт «%1» не ответил и оставлен в покое.")
          .arg(QString::fromStdString(uitest::QtEnvironment::PortName()));
  EXPECT_TRUE(StatusIs(expected)) << Status().toStdString();
  EXPECT_EQ(form_->ComboBox1->count(), 0);
  // Six probes, then nothing more: the port is not probed again while the
  // set of ports stays as it is.
  const std::size_t probes = sim().Log().size();
  EXPECT_EQ(probes, 6u);
  uitest::Pump(500);
  EXPECT_EQ(sim().Log().size(), probes);
}

// A port that vanished when the action starts: nothing is sent, and the line
// says so.
TEST_F(StatusTest, AnActionOnAConverterThatIsGoneSaysNothingWasDone) {
  Connect();
  // The scan has not seen the converter go yet when the action starts.
  StopSim();
  form_->BitBtn4->click();
  EXPECT_TRUE(StatusHas(QStringLiteral("Преобразователь отключён; действие не выполнено."))) << Status().toStdString();
}

// The longest texts the line shows fit the window at its one size; a text
// longer than two lines (a file name of any length) is shortened, and the
// whole text stays in the tooltip and the accessible name.
TEST_F(StatusTest, TheLongestTextsAreShownWholeAtTheWindowsSize) {
  CreateWindow();
  ASSERT_TRUE(WaitFor([&] { return Quiet(); }));
  EXPECT_EQ(form_->width(), 505);
  EXPECT_EQ(form_->StatusLine->width(), form_->width());
  EXPECT_EQ(form_->StatusLine->geometry().bottom() + 1, form_->height());

  Threadhandler::ScriptFailure unanswered;
  unanswered.code = Comand_class::StepWriteBlock;
  const std::vector<std::vector<std::uint8_t>> unacknowledged = {{0x40, 0x03, 0x33}, {0x13, 0x43, 0x53}, {0x50, 0xD2}};
  QStringList texts;
  for (const auto& writes : unacknowledged) {
    unanswered.unacknowledged_writes = writes;
    texts << zorbin_ui::FailureText(unanswered);
  }
  texts << QStringLiteral("Преобразователь работает в режиме загрузчика: доступны только служебные кнопки.")
        << QStringLiteral(
               "Найден преобразователь: Silicon Labs CP210x USB to UART Bridge (/dev/ttyUSB0). Порт «USB-SERIAL "
               "CH340 (/dev/ttyUSB1)» не ответил и оставлен в покое.")
        << QStringLiteral(
               "Работает программа обновления «zorbin-update-2.1.7»; по её окончании прибор будет подключён снова…")
        << QStringLiteral(
               "Настройки загружены из файла «настройки-цеха-2.cfg». В прибор они не записаны: нажмите «Сохранить» "
               "на страницах.")
        << QStringLiteral(
               "Не отправлено в прибор (нагрузка 120 Ом: выкл): режим «RS232-RS485» в нём ещё не выбран. Запишется "
               "кнопкой «Сохранить».")
        << QStringLiteral(
               "Файл «настройки-цеха-2.cfg» не загружен, настройки не изменены. Строка 51: \"24OO\" - недопустимое "
               "целое значение")
        << QStringLiteral("Подключён преобразователь: ждём 4 с, пока он запустится…");
  const QString updater = QStringLiteral("zorbin-update-2.1.7");
  texts << zorbin_ui::UpdaterEndText(updater, {true, true, 255}, true)
        << zorbin_ui::UpdaterEndText(updater, {true, false, 15}, false)
        << zorbin_ui::UpdaterEndText(updater, {true, true, 0}, true) << zorbin_ui::ResetOutcomeText(false, true)
        << zorbin_ui::BootCommandText(true)
        // After an update the reconnection's words follow the update's.
        << zorbin_ui::UpdaterEndText(updater, {true, true, 255}, false) +
               QStringLiteral(" Прибор в режиме загрузчика: только служебные кнопки.");
  for (const QString& text : texts) {
    form_->SetStatus(text);
    uitest::ExpectShownWhole(form_->StatusLine, text);
  }

  const QString endless =
      QStringLiteral(
          "Настройки загружены из файла «%1.cfg». В прибор они не записаны: нажмите «Сохранить» на страницах.")
          .arg(QString(QStringLiteral("очень-длинное-имя-")).repeated(8));
  form_->SetStatus(endless);
  const QStringList lines = form_->StatusLine->ShownLines();
  ASSERT_EQ(lines.size(), zorbin_ui::StatusLine::kLines);
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
  const QFontMetrics metrics(form_->StatusLine->font());
  for (const QString& line : lines)
    EXPECT_LE(metrics.horizontalAdvance(line), form_->StatusLine->contentsRect().width()) << line.toStdString();
  EXPECT_EQ(form_->StatusLine->toolTip(), endless);
  EXPECT_EQ(form_->StatusLine->accessibleName(), endless);

  // A text of one line needs no tooltip.
  form_->SetStatus(QStringLiteral("Ключ прочитан."));
  EXPECT_TRUE(form_->StatusLine->toolTip().isEmpty());
}

// A refused updater is told in the words of this system: what kind of
// program it runs, and nothing about the other system's kind.
#ifdef _WIN32
constexpr const char* kProgramKind = "программой Windows";
constexpr const char* kForeignWords[] = {"ELF", "#!", "chmod", "Linux"};
#else
constexpr const char* kProgramKind = "исполняемый файл ELF";
constexpr const char* kForeignWords[] = {".exe"};
#endif

// The end of an update is success only for an updater that exited 0 with
// the boot loader gone afterwards; a restart only when the boot loader is
// gone after it.
TEST(StatusTexts, AnUpdateOrRestartIsJudgedByTheUpdatersStatusAndWhatAnswersAfterwards) {
  const QString name = QStringLiteral("flash");
  struct Case {
    Winprocess::UpdaterEnd end;
    bool boot;
    const char* says;
  } cases[] = {
      {{true, true, 0}, false, "Программа обновления «flash» завершилась."},
      {{true, true, 0}, true, "Обновление не удалось: программа обновления «flash» завершилась, но прибор остаётся"},
      {{true, true, 3}, true, "Обновление не удалось: программа обновления «flash» завершилась с кодом 3. Прибор"},
      {{true, true, 3}, false, "Обновление не удалось: программа обновления «flash» завершилась с кодом 3."},
      {{true, false, 9}, true, "прервана сигналом 9. Прибор остаётся в режиме загрузчика."},
  };
  for (const Case& c : cases) {
    const QString text = zorbin_ui::UpdaterEndText(name, c.end, c.boot);
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
  }
  EXPECT_EQ(zorbin_ui::ResetOutcomeText(false, false), QStringLiteral("Прибор перезапущен."));
  EXPECT_TRUE(zorbin_ui::ResetOutcomeText(true, true).contains(QStringLiteral("отвечает загрузчик")));
  EXPECT_TRUE(zorbin_ui::ResetOutcomeText(false, true).contains(QStringLiteral("Подтверждение перезапуска не пришло")));
  EXPECT_EQ(zorbin_ui::BootCommandText(false), QStringLiteral("Прибор в режиме загрузчика."));
}

TEST(StatusTexts, AnUpdaterRefusalNamesThisSystemsProgramKindOnly) {
  using Check = Winprocess::UpdaterFileCheck;
  const QString path = QStringLiteral("/home/user/flash");
  EXPECT_TRUE(zorbin_ui::UpdaterRefusalText(Check::NotAProgram, path, 0).contains(QString::fromUtf8(kProgramKind)));
  for (Check check : {Check::Missing, Check::Inaccessible, Check::NotAFile, Check::WindowsProgram, Check::NotAProgram,
                      Check::NotExecutable}) {
    const QString text = zorbin_ui::UpdaterRefusalText(check, path, 13);
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(text.contains(path));
    EXPECT_TRUE(text.contains(QStringLiteral("Прибор не переводился в режим загрузчика.")));
    for (const char* word : kForeignWords) EXPECT_FALSE(text.contains(QString::fromUtf8(word))) << word;
  }
  EXPECT_TRUE(zorbin_ui::UpdaterRefusalText(Check::Ok, path, 0).isEmpty());
}

TEST(StatusTexts, EveryWriteHasAName) {
  for (int code : {0x03, 0x33, 0x13, 0x43, 0x53, 0x23, 0x63, 0x01, 0x11, 0x21, 0x31, 0x41, 0x51,
                   0x61, 0x71, 0x81, 0x91, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0xD2, 0xF2}) {
    const auto selector = static_cast<std::uint8_t>(code);
    const QString name = zorbin_ui::WriteName(selector);
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.startsWith(QStringLiteral("запрос"))) << int(selector) << " " << name.toStdString();
  }
  EXPECT_EQ(zorbin_ui::WriteName(0x30), QStringLiteral("выбор режима «RS232-TTL»"));
  EXPECT_EQ(zorbin_ui::WriteName(0x99), QStringLiteral("запрос 0x99"));
  Threadhandler::ScriptFailure open_failed;
  open_failed.code = Comand_class::StepOpenPort;
  open_failed.unacknowledged_writes = {0x50, 0xD2};
  EXPECT_EQ(zorbin_ui::FailureText(open_failed),
            QStringLiteral("Порт преобразователя не открылся. Не записано: выбор режима «TM», отправка ключа."));
}

}  // namespace
