// A recording WindowOps for tests: keeps the state of the controls the steps
// touch, logs every call in order, and can be scripted (a progress window
// that is closed, a combo box with a selection).
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/window_ops.h"

namespace testsupport {

class FakeWindowOps : public Threadhandler::WindowOps {
 public:
  FakeWindowOps();

  // --- state the steps read and write (guarded by mutex()) ---
  std::vector<std::string> combo_items;
  int combo_index = -1;
  int active_page = 0;
  bool device_pages_shown = false;
  bool bitbtn16 = false, bitbtn17 = false, bitbtn18 = false;
  bool device_controls_enabled = true;
  bool selector_pages_memo_enabled = true;
  std::string memo;
  int tab_index = 0;
  Threadhandler::OptionControls options;
  std::string label4 = "0,0";
  std::array<std::string, 8> key_lines;
  int key_index = -1;
  int key_tag = -1;
  std::string edit1;
  std::string bitbtn9_caption = "Отправить";
  std::array<std::string, 8> speed_lines;
  int speed_index = -1;
  int speed_tag = -1;
  bool form2_showing = false;
  int progress = 300;
  int combo_change_calls = 0;
  std::vector<std::string> messages;
  std::vector<std::string> port_problems;
  std::vector<std::string> calls;  // one entry per call, by operation name

  // Called inside ComboBox1Change, if set (tests arm the connect action).
  std::function<void()> on_combo_change;
  // Called inside SetServiceButtons, if set, with the buttons it was given.
  std::function<void(const Threadhandler::ServiceButtons&)> on_service_buttons;

  std::mutex& mutex() { return mutex_; }
  std::vector<std::string> Calls();
  int CountCalls(const std::string& name);

  int ComboBox1ItemIndex() override;
  std::string ComboBox1Text() override;
  std::vector<std::string> ComboBox1Items() override;
  void ComboBox1SetItems(const std::vector<std::string>& items) override;
  void ComboBox1Select(int index) override;
  void ComboBox1Change() override;
  void PageControl1SetActivePage(int index) override;
  void PageControl1ShowDevicePages(bool shown) override;
  void SetServiceButtons(const Threadhandler::ServiceButtons& buttons) override;
  void SetDeviceControlsEnabled(bool enabled) override;
  void SetSelectorPagesMemoEnabled(bool enabled) override;
  void Memo1SetText(const std::string& text) override;
  void Memo1Clear() override;
  int TabControl1TabIndex() override;
  void ShowOptionControls(const Threadhandler::OptionControls& controls) override;
  void ShowActiveMode(int mode, const Threadhandler::OptionControls& controls,
                      const std::string& voltage_text) override;
  int ListBox1ItemIndex() override;
  std::string ListBox1Line(int index) override;
  std::string Edit1Text() override;
  void ShowKeyList(const std::array<std::string, 8>& lines, int select) override;
  void ListBox1SetLine(int index, const std::string& line) override;
  void Edit1SetText(const std::string& text) override;
  void SetBitBtn9Caption(const std::string& caption) override;
  void ShowSpeedList(const std::array<std::string, 8>& lines, int select) override;
  bool Form2Showing() override;
  bool ProgressTick() override;
  void HideForm2() override;
  void ShowMessage(const std::string& text) override;
  void ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem, int os_error) override;

 private:
  void Log(const std::string& name);
  std::mutex mutex_;
};

}  // namespace testsupport
