// The window operations: everything a step does to, or reads from, the main
// window and the key-read progress window. Steps run on the exchange thread;
// an implementation carries each call out on the window thread, in call
// order, and returns when it is done. Once the engine is stopping, calls
// return at once with the neutral results documented here, so that a window
// thread that is itself waiting for the engine to stop never deadlocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Threadhandler {

// What the step needs to set the option controls of the mode page.
struct OptionControls {
  bool CheckBox1 = false;  // output power
  bool CheckBox2 = false;  // 120-ohm load
  bool CheckBox3 = false;  // line pull-up
  int ComboBox2 = 0;       // output voltage item: 0 " 3 В", 1 " 5 В"
  int ComboBox3 = 0;       // TTL voltage item
};

// The enabled states of the service buttons on the information page.
struct ServiceButtons {
  bool BitBtn16 = false;  // "Режим загрузчика": restart into the boot loader, run the updater
  bool BitBtn17 = false;  // "Сброс прибора": restart the device
  bool BitBtn18 = false;  // "Считать конфигурацию из памяти": read the whole configuration
};
// No converter selected: every service button is off.
inline constexpr ServiceButtons kNoDeviceButtons{false, false, false};
// The selected converter runs its boot loader: it can be restarted or
// updated, but holds no configuration to read.
inline constexpr ServiceButtons kBootLoaderButtons{true, true, false};
// The selected converter runs its main firmware: every service button.
inline constexpr ServiceButtons kMainFirmwareButtons{true, true, true};

// Why a converter's port could not be opened, or its control line not be
// driven, during the probe.
enum class PortProblem {
  AccessDenied,
  Busy,
  Vanished,
  Other,
  GpioNoAccess,     // CP210x: the bridge's gpiochip node cannot be opened (mostly: not by this user)
  GpioUnsupported,  // CP210x: the means to reach the bridge's GPIO is missing (Windows: the vendor runtime)
  GpioFailed,       // CP210x: the kernel refused to drive the pin
  // CP210x on Linux: no usable GPIO3 for the port, and why.
  NoGpio3Chip,   // the kernel driver registers no gpiochip for the model (a plain CP2102)
  NoGpio3Lines,  // the gpiochip has no line 3 (each port of a CP2105)
  NoGpio3Taken,  // the kernel marks line 3 used: the pin serves its alternate function
};
inline bool IsNoGpio3(PortProblem p) {
  return p == PortProblem::NoGpio3Chip || p == PortProblem::NoGpio3Lines || p == PortProblem::NoGpio3Taken;
}

// What a step tells the window about its progress, for the status line.
// Nothing of the device depends on these; a window without a status line
// ignores them.
enum class StepReport {
  NewPortWait,  // a port appeared; its converter is given time to start
  PortSilent,   // a port answered neither probe and was left alone (detail: its name)
  KeyRead,      // the reader delivered a key
  NoKeyRead,    // the reader ended without a key (time up, or the wait was closed)
};

// The dispatcher gave up on a script: the step that got no acceptable reply
// after three requests (or whose request could not be sent, or whose port
// did not open), and the write requests of the script, from that step on,
// that the device therefore never acknowledged (their step arguments, in
// script order).
struct ScriptFailure {
  std::uint8_t code = 0;
  std::uint8_t argument = 0;
  std::vector<std::uint8_t> unacknowledged_writes;
  // No step failed: the port hung up under the step (the converter was
  // unplugged), and the script ended at once. `port`: the link's port name.
  bool port_gone = false;
  std::string port;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // --- Port selector ComboBox1 ---
  virtual int ComboBox1ItemIndex() = 0;     // -1: nothing selected
  virtual std::string ComboBox1Text() = 0;  // text of the selected item, "" when none
  virtual std::vector<std::string> ComboBox1Items() = 0;
  // Makes the items equal to `items`, entry for entry: replaces differing
  // items, appends missing ones, removes the surplus.
  virtual void ComboBox1SetItems(const std::vector<std::string>& items) = 0;
  virtual void ComboBox1Select(int index) = 0;  // -1 deselects
  // The port-selection handler (connect action). Called during a script it
  // only arms the scan timer, because the engine is busy.
  virtual void ComboBox1Change() = 0;
  // What each item's converter runs, in item order ("Main" or "Boot", as
  // PortModes holds it), for the selector to show; items beyond the list
  // are shown as found. The items themselves stay the friendly names.
  virtual void ShowPortModes(const std::vector<std::string>& /*modes*/) {}

  // --- Pages and service buttons ---
  virtual void PageControl1SetActivePage(int index) = 0;
  virtual void PageControl1ShowDevicePages(bool shown) = 0;  // tabs of pages 1-3
  virtual void SetServiceButtons(const ServiceButtons& buttons) = 0;
  // ComboBox1, PageControl1, Memo1, BitBtn16, BitBtn17, BitBtn18 together:
  // locked while a restarted device or the updater is awaited.
  virtual void SetDeviceControlsEnabled(bool enabled) = 0;
  // ComboBox1, PageControl1 and Memo1 only (the service buttons follow the
  // page update of the next mode check).
  virtual void SetSelectorPagesMemoEnabled(bool enabled) = 0;

  // --- Information page ---
  virtual void Memo1SetText(const std::string& text) = 0;  // CR LF line ends
  virtual void Memo1Clear() = 0;

  // --- Mode page ---
  virtual int TabControl1TabIndex() = 0;
  // Option controls with their change events detached; BitBtn9 caption is
  // not touched here.
  virtual void ShowOptionControls(const OptionControls& controls) = 0;
  // Selects the mode tab (mode outside 0-5: the tab stays as it is), runs
  // UpdateModeControls, sets the option controls and Label4, all with the
  // change events of the tab and option controls detached. `voltage_text`
  // is the text of Label4.
  virtual void ShowActiveMode(int mode, const OptionControls& controls, const std::string& voltage_text) = 0;

  // --- Key page ---
  virtual int ListBox1ItemIndex() = 0;
  virtual std::string ListBox1Line(int index) = 0;
  virtual std::string Edit1Text() = 0;
  // Replaces the eight lines, selects `select` (-1 or out of range: no
  // selection), stores the selected index in the list's tag, then runs
  // ListBox1DblClick and ListBox1Click as if the user had clicked.
  virtual void ShowKeyList(const std::array<std::string, 8>& lines, int select) = 0;
  virtual void ListBox1SetLine(int index, const std::string& line) = 0;
  virtual void Edit1SetText(const std::string& text) = 0;  // Edit1Change detached
  virtual void SetBitBtn9Caption(const std::string& caption) = 0;

  // --- Baud-rate page ---
  // Replaces the eight lines, selects `select`, stores the selected index in
  // the list's tag and runs ListBox2DblClick.
  virtual void ShowSpeedList(const std::array<std::string, 8>& lines, int select) = 0;

  // --- Key-read progress window TForm2 ---
  virtual bool Form2Showing() = 0;
  virtual bool ProgressTick() = 0;  // false when the bar already stands at its minimum
  virtual void HideForm2() = 0;

  // --- Messages ---
  virtual void ShowMessage(const std::string& text) = 0;  // returns when dismissed
  // A converter's port could not be opened; the window tells the user once
  // per appearance of the port. Must not block.
  virtual void ReportPortProblem(const std::string& friendly_name, PortProblem problem, int os_error) = 0;

  // --- Status ---
  // A step's progress worth telling the user. Returns at once or when shown.
  virtual void ReportStep(StepReport /*report*/, const std::string& /*detail*/) {}
  // The script under way was given up (the dispatcher has closed the port).
  virtual void ReportScriptAborted(const ScriptFailure& /*failure*/) {}

  // Called by the engine stop before it joins the exchange thread: every
  // pending and later call returns at once.
  virtual void Interrupt() {}
  // Called by the engine start: calls are carried out again.
  virtual void Resume() {}
};

// A WindowOps that does nothing and answers neutrally; installed when no
// window is present.
class NullWindowOps : public WindowOps {
 public:
  int ComboBox1ItemIndex() override { return -1; }
  std::string ComboBox1Text() override { return {}; }
  std::vector<std::string> ComboBox1Items() override { return {}; }
  void ComboBox1SetItems(const std::vector<std::string>&) override {}
  void ComboBox1Select(int) override {}
  void ComboBox1Change() override {}
  void PageControl1SetActivePage(int) override {}
  void PageControl1ShowDevicePages(bool) override {}
  void SetServiceButtons(const ServiceButtons&) override {}
  void SetDeviceControlsEnabled(bool) override {}
  void SetSelectorPagesMemoEnabled(bool) override {}
  void Memo1SetText(const std::string&) override {}
  void Memo1Clear() override {}
  int TabControl1TabIndex() override { return 0; }
  void ShowOptionControls(const OptionControls&) override {}
  void ShowActiveMode(int, const OptionControls&, const std::string&) override {}
  int ListBox1ItemIndex() override { return -1; }
  std::string ListBox1Line(int) override { return {}; }
  std::string Edit1Text() override { return {}; }
  void ShowKeyList(const std::array<std::string, 8>&, int) override {}
  void ListBox1SetLine(int, const std::string&) override {}
  void Edit1SetText(const std::string&) override {}
  void SetBitBtn9Caption(const std::string&) override {}
  void ShowSpeedList(const std::array<std::string, 8>&, int) override {}
  bool Form2Showing() override { return false; }
  bool ProgressTick() override { return false; }
  void HideForm2() override {}
  void ShowMessage(const std::string&) override {}
  void ReportPortProblem(const std::string&, PortProblem, int) override {}
};

// The installed window operations; a NullWindowOps until one is installed.
WindowOps& Ops();
// Installs `ops` (nullptr: back to the null object). Not owned. Install
// before the engine starts; the engine never changes it while running.
void InstallWindowOps(WindowOps* ops);

}  // namespace Threadhandler
