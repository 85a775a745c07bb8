// Window operations for the reply-handler fuzzer: a window whose answers come
// from the fuzzer's input and which checks everything the steps hand to it
// (indices within their lists, well-formed list lines, UTF-8 texts).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/window_ops.h"

namespace zorbin_fuzz {

class FuzzWindowOps : public Threadhandler::WindowOps {
 public:
  // The window's state at the start of one run.
  struct State {
    std::vector<std::string> combo_items;
    int combo_index = -1;
    int tab_index = 0;
    int list1_index = -1;
    std::array<std::string, 8> list1_lines;
    std::string edit1;
    bool form2_showing = false;
    int progress_ticks = 0;
  };
  void Reset(State state);

  int ComboBox1ItemIndex() override;
  std::string ComboBox1Text() override;
  std::vector<std::string> ComboBox1Items() override;
  void ComboBox1SetItems(const std::vector<std::string>& items) override;
  void ComboBox1Select(int index) override;
  void ComboBox1Change() override {}
  void PageControl1SetActivePage(int index) override;
  void PageControl1ShowDevicePages(bool) override {}
  void SetServiceButtons(const Threadhandler::ServiceButtons&) override {}
  void SetDeviceControlsEnabled(bool) override {}
  void SetSelectorPagesMemoEnabled(bool) override {}
  void Memo1SetText(const std::string& text) override;
  void Memo1Clear() override {}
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
  void ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem, int) override;

 private:
  State s_;
};

}  // namespace zorbin_fuzz
