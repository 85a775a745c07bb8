// TForm1: the tool's main window. It owns every control, the port-scan timer
// with its single handler slot, and the event handlers that hand the user's
// actions to Mainhandler (device scripts) or to the key and baud-rate
// editors. Step handlers reach the controls only through QtWindowOps.
#pragma once

#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

class TForm2;

namespace zorbin_ui {
class KeyFilter;
class QtWindowOps;
class StatusLine;
class TListBox;
class TTabControl;
class TUpDown;
}  // namespace zorbin_ui

namespace Threadhandler {
enum class StepReport;
struct ScriptFailure;
}  // namespace Threadhandler

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // A handler the port-scan timer can hold (every event handler qualifies).
  using Handler = void (TForm1::*)();
  // Runs a file dialog; returns the chosen file name, empty when cancelled.
  // Tests replace it, since a native dialog cannot run without a display.
  using FileDialogRunner = std::function<QString(QFileDialog& dialog)>;

  // Builds the controls and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls keep their designed names, as object names too: that is how
  // the window's parts are found.

  // --- Controls on the window ---
  QComboBox* ComboBox1;        // port selector: the converters found by the scan
  QTabWidget* PageControl1;    // the four pages below
  QTimer* TimerScan;           // 100 ms tick: the port scan, or an action waiting for the engine
  QFileDialog* OpenDialog1;    // opens a configuration file
  QFileDialog* UpdaterDialog;  // chooses the updater: a dialog of its own, so that it never
                               // opens with a settings file filled in
  QFileDialog* SaveDialog1;    // saves a configuration file
  // Pages of PageControl1.
  QWidget* TabSheet1;       // page 0 "Информация": device information, service buttons
  QWidget* TabSheet2;       // page 1 "Режимы": conversion modes and their line options
  QWidget* TabSheet3;       // page 2 "Ключи TM": the eight touch-memory keys
  QWidget* TabSheetSpeeds;  // page 3 "Скорости" (object name "Скорости"): the baud-rate table

  // --- Page 0 "Информация" ---
  QPlainTextEdit* Memo1;  // read-only: identification and settings summary
  QPushButton* BitBtn16;  // hint "Режим загрузчика": restart into the boot loader, run the updater
  QPushButton* BitBtn17;  // hint "Сброс прибора": restart the device
  QPushButton* BitBtn18;  // "Считать конфигурацию из памяти": read the whole configuration

  // --- Page 1 "Режимы" ---
  zorbin_ui::TTabControl* TabControl1;  // six tabs, one per conversion mode 0-5
  QCheckBox* CheckBox1;                 // "Питание выхода:": output power
  QCheckBox* CheckBox2;                 // "Нагрузка 120 Ом:": 120-ohm line load
  QCheckBox* CheckBox3;                 // "Подтяжка линии:": line pull-up
  QLabel* Label2;                       // "Напряжение TTL:", beside ComboBox3
  QLabel* Label3;                       // "Напряжение выхода:", beside ComboBox2
  QLabel* Label4;                       // the output voltage shown, "0,0"
  QLabel* Label5;                       // "В", the unit after Label4
  QComboBox* ComboBox2;                 // output voltage " 3 В" / " 5 В"
  QComboBox* ComboBox3;                 // TTL voltage " 3 В" / " 5 В"
  QPushButton* BitBtn1;                 // floppy picture: save a configuration file
  QPushButton* BitBtn2;                 // open-folder picture: load a configuration file
  QPushButton* BitBtn3;                 // "Сохранить": write the mode settings
  QPushButton* BitBtn4;                 // "Считать": read the mode settings

  // --- Page 2 "Ключи TM" ---
  zorbin_ui::TUpDown* UpDown1;    // arrows: move the selected key line up or down
  QLabel* Label1;                 // "x.": the number of the line being edited
  QLineEdit* Edit1;               // the key being edited, 16 hex digits
  zorbin_ui::TListBox* ListBox1;  // the eight key lines; tag: the device's selected key
  QPushButton* BitBtn6;           // "Применить": Edit1 into the selected line
  QPushButton* BitBtn7;           // "Стереть": erase the selected line
  QPushButton* BitBtn8;           // "Прочитать": read a key through the device's reader
  QPushButton* BitBtn9;           // "Отправить" / "Остановить": send the key, or stop sending
  QPushButton* BitBtn11;          // "Считать": read all keys from the device
  QPushButton* BitBtn12;          // "Сохранить": write all keys to the device
  QPushButton* BitBtn13;          // "Очистить": erase every line

  // --- Page 3 "Скорости" ---
  QLabel* Label6;                 // "x.": the number of the line being edited
  QLineEdit* Edit3;               // the baud rate being edited, up to 6 digits
  QLineEdit* Edit4;               // its coefficient, 4 hex digits
  zorbin_ui::TListBox* ListBox2;  // the eight baud-rate lines; tag: the device's selected entry
  QPushButton* BitBtn5;           // "По умолчанию": the default table
  QPushButton* BitBtn10;          // "Применить": the edits into the selected line
  QPushButton* BitBtn14;          // "Считать": read the table from the device
  QPushButton* BitBtn15;          // "Сохранить": write the table to the device

  // --- Below the pages: what the tool is doing, how the last action ended ---
  zorbin_ui::StatusLine* StatusLine;

  // The progress window, once created (it registers itself).
  TForm2* Form2 = nullptr;

  // --- Life cycle ---
  void FormCreate();
  void FormClose();
  // Whether FormCreate got the engine running.
  bool EngineStarted() const { return engine_started_; }

  // --- The port-scan timer's handler slot ---
  void SetTimerScanHandler(Handler handler) { timer_handler_ = handler; }
  Handler TimerScanHandler() const { return timer_handler_; }

  // --- Event handlers (each can also serve as the timer's handler) ---
  void TimerScanTimer();
  void ComboBox1Change();
  void PageControl1Change();
  void TabControl1Change();
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox3Click();
  void ComboBox2Change();
  void ComboBox3Change();
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn8Click();
  void BitBtn9Click();
  void BitBtn11Click();
  void BitBtn12Click();
  void BitBtn14Click();
  void BitBtn15Click();
  void BitBtn16Click();
  void BitBtn17Click();
  void BitBtn18Click();
  // Configuration file and updater follow-ups (timer handlers too).
  void SaveConfiguration();
  void LoadConfiguration();
  void BootLoaderAction();
  void RunUpdaterAction();

  // --- Key and baud-rate editors ---
  void Edit1Change();
  void Edit1Click();
  void ListBox1Click();
  void ListBox1DblClick();
  void UpDown1Click();
  void BitBtn6Click();
  void BitBtn7Click();
  void BitBtn13Click();
  void BitBtn5ClickClear();  // all eight key lines erased, none selected (BitBtn13Click)
  void Edit3Change();
  void ListBox2Click();
  void ListBox2DblClick();
  void BitBtn10Click();
  void BitBtn5Click();

  // --- Window operations other parts call ---
  void UpdateModeControls();
  void SetModeControlsEnabled(bool enabled);
  void ArrangeControls();
  // "Применить" on the baud page: enabled by the list's click handlers,
  // disabled by the page change; effective only while the edits hold a
  // coefficient of four digits and a usable rate.
  void SetBitBtn10Armed(bool armed);
  // "Применить" on the key page likewise, effective only with a full key.
  void SetBitBtn6Armed(bool armed);
  // Shows or hides the tabs of pages 1-3 together (no change events).
  void ShowDevicePages(bool shown);
  // The lines of the active key and the active baud-rate entry (the image's
  // Key and Speed) are marked in their lists.
  void MarkActiveLines();

  // --- Status line ---
  // What an action's script reports when it has ended without a failure.
  using StatusOutcome = std::function<QString()>;
  // Shows a text now (an outcome that needs no script, or a refusal).
  void SetStatus(const QString& text);
  // An action has started its script: the line says `running` now, and once
  // the engine is idle again `done()`, unless a step told otherwise.
  void BeginActionStatus(const QString& running, StatusOutcome done);
  // The port scan has started its script; the line changes only when the
  // scan changed the list or found a port to tell about.
  void BeginScanStatus();
  // From the window operations (window thread).
  void OnStepReport(Threadhandler::StepReport report, const QString& detail);
  void OnScriptAborted(const Threadhandler::ScriptFailure& failure);
  // The port selector's items were changed by the scan.
  void NotePortsChanged() { ++ports_generation_; }
  // The selector shows what each converter runs: its accessible name follows.
  void NotePortModesShown() { UpdatePortSelectorName(); }

  // --- The converter the window last read, and what of it is unsaved ---
  // Parts of the settings the lists and pages hold.
  enum SettingsPart : unsigned { PartModes = 1, PartKeys = 2, PartSpeeds = 4, PartAll = 7 };
  // A connect has read the selected converter: it is the one a later
  // "unplugged" names; its settings as shown are what it holds. Returns the
  // status text: which converter `what` happened to ("настройки
  // прочитаны."), after the one that went away before it, if one did.
  QString NoteConnected(const QString& what);
  // The pages now show what the converter holds for `parts` (read or
  // written).
  void NoteSaved(unsigned parts);
  // "ttyUSB0 (ID 001FA005)": the converter last read; "" when none.
  QString ConnectedLabel() const;

  // --- Seams ---
  FileDialogRunner RunFileDialog;
  // Chosen names kept for deferred actions.
  QString PendingSaveName() const { return pending_save_name_; }
  QString PendingLoadName() const { return pending_load_name_; }
  QString PendingUpdaterName() const { return pending_updater_name_; }
  // A mode was loaded (from a file, or as the saved mode from the device's
  // memory) that the converter is not running: the option boxes then edit
  // that mode's stored options only, and the next modes save selects it
  // first. Cleared by every script that reads the device's mode or puts one
  // on the device.
  bool LoadedModeUnsent() const { return loaded_mode_unsent_; }
  void SetLoadedModeUnsent(bool unsent) { loaded_mode_unsent_ = unsent; }
  // The converter's active mode as last read or put: the image's mode, or,
  // while a loaded mode is unsent, the mode that load was judged against.
  int DeviceMode() const;
  // After a load: the image's mode is unsent when it is not `device_mode`.
  void JudgeLoadedMode(int device_mode);
  // A script that has ended tells its outcome now rather than at the next
  // tick, so that an action starting now sees what it left behind.
  void SettleEndedScript() { FinishStatusIfIdle(); }

  zorbin_ui::QtWindowOps& WindowOps() { return *ops_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void SetAccessibleNames();
  void ConnectHandlers();
  void OnTimerTick();
  // Runs `dialog` in `folder`, which then becomes the folder of the chosen
  // file; the chosen name, "" if cancelled.
  QString ChooseFile(QFileDialog& dialog, QString& folder);
  // The save, once the user has agreed to replace an existing file.
  void SaveChosen(const QString& name);
  void FinishStatusIfIdle();
  void UpdatePortSelectorName();
  // The converter last read has left the port list: the text that says so,
  // names what was not saved, and forgets it. "" when it is still there
  // (or none was read).
  QString TakeVanishedText();
  // The parts whose lists or pages differ from what the converter held.
  unsigned UnsavedParts() const;
  void UpdateBitBtn6();
  void UpdateBitBtn10();
  // The line numbers beside the edits follow the lists' selections.
  void FollowKeySelection();
  void FollowSpeedSelection();
  // The status line tells why the rate in Edit3 gives no coefficient.
  void TellRate();

  std::unique_ptr<zorbin_ui::QtWindowOps> ops_;
  Handler timer_handler_ = &TForm1::TimerScanTimer;
  bool engine_started_ = false;
  bool engine_stopped_ = false;
  bool bitbtn6_armed_ = true;
  bool bitbtn10_armed_ = true;
  bool rate_refused_ = false;  // the status line says the rate is refused
  zorbin_ui::KeyFilter* key_filter16_ = nullptr;
  zorbin_ui::KeyFilter* key_filter4_ = nullptr;
  zorbin_ui::KeyFilter* rate_filter_ = nullptr;
  QString pending_save_name_;
  QString pending_load_name_;
  QString pending_updater_name_;
  QString dialog_folder_;              // where the next settings-file dialog opens: by the last file chosen
  QString updater_folder_;             // the same for the updater's dialog, by the last updater chosen
  QDir::Filters open_dialog_entries_;  // what OpenDialog1 lists for settings files
  bool loaded_mode_unsent_ = false;
  int device_mode_ = -1;

  // Status line: the script whose end is awaited, and what it reported.
  enum class Tracking { None, Scan, Action };
  Tracking tracking_ = Tracking::None;
  StatusOutcome status_done_;
  QString status_outcome_;
  bool status_failed_ = false;
  bool selected_at_start_ = false;
  int ports_generation_ = 0;
  int ports_generation_at_scan_ = 0;
  bool scan_told_ = false;
  QStringList scan_notes_;

  // The converter last read: its friendly name and ID, and its settings as
  // the pages showed them when they last matched the device.
  QString connected_port_;
  QString connected_id_;
  QStringList saved_keys_;
  QStringList saved_speeds_;
  std::array<std::uint8_t, 6> saved_mode_options_{};
  int saved_mode_ = -1;  // -1: nothing of the converter on the pages to compare
  // Told once the converter is gone, until the next connect says it again.
  QString vanished_text_;
};
