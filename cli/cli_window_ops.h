// The window operations of zorbin-cli: no window, only a record of what the
// window would show (the selected converter, the information text, the key
// and baud-rate lists with their selections, the key read by the reader,
// messages and port problems), and the key-read countdown on standard error.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/window_ops.h"

namespace zorbin_cli {

struct PortProblemReport {
  std::string friendly_name;
  Threadhandler::PortProblem problem = Threadhandler::PortProblem::Other;
  int os_error = 0;
};

class CliWindowOps : public Threadhandler::WindowOps {
 public:
  // `countdown` receives the key-read countdown (polls left of 300); may be
  // empty.
  explicit CliWindowOps(std::function<void(int polls_left)> countdown = {});

  // --- set by the tool between scripts (engine idle) ---
  // ComboBox1 with these items and `index` selected.
  void SelectPort(const std::vector<std::string>& items, int index);
  // Clears everything a script leaves behind (memo, lists, key, messages,
  // problems, deselection), not the port selection.
  void ClearResults();
  void ClearPortProblems();
  // The progress window shown with a full bar, as the key-read action does.
  void ShowForm2();
  // The tab a mode-tab action has selected.
  void SetTabIndex(int tab);

  // --- read by the tool after a script (engine idle) ---
  std::string Memo() const;
  std::array<std::string, 8> KeyLines() const;
  int KeyIndex() const;
  std::array<std::string, 8> SpeedLines() const;
  int SpeedIndex() const;
  bool SpeedListShown() const;
  // The key the reader delivered (Edit1), "" when none was shown.
  std::string ReaderKey() const;
  std::vector<std::string> Messages() const;
  std::vector<PortProblemReport> PortProblems() const;
  // True when a script deselected the port (it has gone).
  bool PortDeselected() const;
  int SelectedIndex() const;

  // --- WindowOps ---
  int ComboBox1ItemIndex() override;
  std::string ComboBox1Text() override;
  std::vector<std::string> ComboBox1Items() override;
  void ComboBox1SetItems(const std::vector<std::string>& items) override;
  void ComboBox1Select(int index) override;
  void ComboBox1Change() override {}
  void PageControl1SetActivePage(int) override {}
  void PageControl1ShowDevicePages(bool) override {}
  void SetServiceButtons(const Threadhandler::ServiceButtons&) override {}
  void SetDeviceControlsEnabled(bool) override {}
  void SetSelectorPagesMemoEnabled(bool) override {}
  void Memo1SetText(const std::string& text) override;
  void Memo1Clear() override;
  int TabControl1TabIndex() override;
  void ShowOptionControls(const Threadhandler::OptionControls&) override {}
  void ShowActiveMode(int mode, const Threadhandler::OptionControls& controls,
                      const std::string& voltage_text) override;
  int ListBox1ItemIndex() override;
  std::string ListBox1Line(int index) override;
  std::string Edit1Text() override;
  void ShowKeyList(const std::array<std::string, 8>& lines, int select) override;
  void ListBox1SetLine(int index, const std::string& line) override;
  void Edit1SetText(const std::string& text) override;
  void SetBitBtn9Caption(const std::string&) override {}
  void ShowSpeedList(const std::array<std::string, 8>& lines, int select) override;
  bool Form2Showing() override;
  bool ProgressTick() override;
  void HideForm2() override;
  void ShowMessage(const std::string& text) override;
  void ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem, int os_error) override;
  void Interrupt() override;
  void Resume() override;

 private:
  mutable std::mutex mutex_;
  std::function<void(int)> countdown_;
  std::atomic<bool> stopping_{false};

  std::vector<std::string> combo_items_;
  int combo_index_ = -1;
  bool deselected_ = false;
  std::string memo_;
  int tab_index_ = 0;
  std::array<std::string, 8> key_lines_{};
  int key_index_ = -1;
  std::array<std::string, 8> speed_lines_{};
  int speed_index_ = -1;
  bool speed_list_shown_ = false;
  std::string edit1_;
  bool edit1_set_ = false;
  bool form2_showing_ = false;
  int progress_ = 0;
  std::vector<std::string> messages_;
  std::vector<PortProblemReport> problems_;
};

}  // namespace zorbin_cli
