/*
 * Stands in for the program's window by keeping control state in plain fields. Each window
 * operation takes the mutex, logs its name and then reads or changes the fields, so the log order
 * is the order in which calls got the lock. A test that touches the fields directly while another
 * thread is running must hold mutex() itself. The two hooks run after the lock is released and may
 * therefore call back into the object.
 */
#include "support/window/fake_window_ops.h"

#include <algorithm>

#include "image/presentation.h"
#include "image/text_forms.h"

namespace testsupport {

using Lock = std::lock_guard<std::mutex>;

FakeWindowOps::FakeWindowOps() {
  // All eight key lines start out as erased keys, in the form KeyLine gives them.
  for (int i = 0; i < 8; ++i) key_lines[i] = Zorbin_data::KeyLine(i, Zorbin_data::kErasedKeyText);
  speed_lines = {"1. 008E - 2400",  "2. 00C7 - 4800",  "3. 80E3 - 9600",  "4. 00ED - 14400",
                 "5. C0F1 - 19200", "6. F4F8 - 38400", "7. 5AFB - 57600", "8. BAFD - 115200"};
}

// The caller must already hold the mutex; locking here as well would deadlock, since std::mutex is
// not recursive.
void FakeWindowOps::Log(const std::string& name) { calls.push_back(name); }

// Returns a copy taken under the lock, so the test can examine it while calls keep arriving.
// Neither this nor CountCalls is logged.
std::vector<std::string> FakeWindowOps::Calls() {
  Lock l(mutex_);
  return calls;
}

// Matches the whole logged name. The two enabling operations log their argument too, so
// "SetDeviceControlsEnabled" counts 0 while "SetDeviceControlsEnabled(true)" finds its calls.
int FakeWindowOps::CountCalls(const std::string& name) {
  Lock l(mutex_);
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int FakeWindowOps::ComboBox1ItemIndex() {
  Lock l(mutex_);
  Log("ComboBox1ItemIndex");
  return combo_index;
}

std::string FakeWindowOps::ComboBox1Text() {
  Lock l(mutex_);
  Log("ComboBox1Text");
  // No selection (-1) reads as empty text, as does an index a test has set beyond the list.
  if (combo_index < 0 || combo_index >= static_cast<int>(combo_items.size())) return {};
  return combo_items[combo_index];
}

std::vector<std::string> FakeWindowOps::ComboBox1Items() {
  Lock l(mutex_);
  Log("ComboBox1Items");
  return combo_items;
}

void FakeWindowOps::ComboBox1SetItems(const std::vector<std::string>& items) {
  Lock l(mutex_);
  Log("ComboBox1SetItems");
  combo_items = items;
  // A selection survives by position, not by text: index 2 is kept when three items replace the
  // old ones, but becomes -1 when only two do.
  if (combo_index >= static_cast<int>(combo_items.size())) combo_index = -1;
}

void FakeWindowOps::ComboBox1Select(int index) {
  Lock l(mutex_);
  Log("ComboBox1Select");
  // An index outside the list clears the selection. The change hook is not run; that takes a
  // separate ComboBox1Change call.
  combo_index = (index >= 0 && index < static_cast<int>(combo_items.size())) ? index : -1;
}

void FakeWindowOps::ComboBox1Change() {
  // The hook is copied under the lock and called after it, because a hook that used another window
  // operation would otherwise wait for a mutex its own thread holds.
  std::function<void()> hook;
  {
    Lock l(mutex_);
    Log("ComboBox1Change");
    ++combo_change_calls;
    hook = on_combo_change;
  }
  if (hook) hook();
}

void FakeWindowOps::PageControl1SetActivePage(int index) {
  Lock l(mutex_);
  Log("PageControl1SetActivePage");
  active_page = index;
}

void FakeWindowOps::PageControl1ShowDevicePages(bool shown) {
  Lock l(mutex_);
  Log("PageControl1ShowDevicePages");
  device_pages_shown = shown;
}

void FakeWindowOps::SetServiceButtons(const Threadhandler::ServiceButtons& buttons) {
  // Same order as in ComboBox1Change: the fields are already updated and the lock is free when the
  // hook gets the buttons.
  std::function<void(const Threadhandler::ServiceButtons&)> hook;
  {
    Lock l(mutex_);
    Log("SetServiceButtons");
    bitbtn16 = buttons.BitBtn16;
    bitbtn17 = buttons.BitBtn17;
    bitbtn18 = buttons.BitBtn18;
    hook = on_service_buttons;
  }
  if (hook) hook(buttons);
}

void FakeWindowOps::SetDeviceControlsEnabled(bool enabled) {
  Lock l(mutex_);
  Log(enabled ? "SetDeviceControlsEnabled(true)" : "SetDeviceControlsEnabled(false)");
  device_controls_enabled = enabled;
}

void FakeWindowOps::SetSelectorPagesMemoEnabled(bool enabled) {
  Lock l(mutex_);
  Log(enabled ? "SetSelectorPagesMemoEnabled(true)" : "SetSelectorPagesMemoEnabled(false)");
  selector_pages_memo_enabled = enabled;
}

void FakeWindowOps::Memo1SetText(const std::string& text) {
  Lock l(mutex_);
  Log("Memo1SetText");
  memo = text;
}

void FakeWindowOps::Memo1Clear() {
  Lock l(mutex_);
  Log("Memo1Clear");
  memo.clear();
}

int FakeWindowOps::TabControl1TabIndex() {
  Lock l(mutex_);
  Log("TabControl1TabIndex");
  return tab_index;
}

void FakeWindowOps::ShowOptionControls(const Threadhandler::OptionControls& controls) {
  Lock l(mutex_);
  Log("ShowOptionControls");
  options = controls;
}

void FakeWindowOps::ShowActiveMode(int mode, const Threadhandler::OptionControls& controls,
                                   const std::string& voltage_text) {
  Lock l(mutex_);
  Log("ShowActiveMode");
  // A mode outside 0 to 5 leaves the tab where it was, while the options and voltage text are
  // still replaced.
  if (mode >= 0 && mode <= 5) tab_index = mode;
  options = controls;
  label4 = voltage_text;
}

int FakeWindowOps::ListBox1ItemIndex() {
  Lock l(mutex_);
  Log("ListBox1ItemIndex");
  return key_index;
}

std::string FakeWindowOps::ListBox1Line(int index) {
  Lock l(mutex_);
  Log("ListBox1Line");
  if (index < 0 || index >= 8) return {};
  return key_lines[index];
}

std::string FakeWindowOps::Edit1Text() {
  Lock l(mutex_);
  Log("Edit1Text");
  return edit1;
}

void FakeWindowOps::ShowKeyList(const std::array<std::string, 8>& lines, int select) {
  Lock l(mutex_);
  Log("ShowKeyList");
  key_lines = lines;
  // A selection outside 0 to 7 becomes -1, and the tag follows it. Edit1 then keeps its old text,
  // since there is no line to take a key from.
  key_index = (select >= 0 && select < 8) ? select : -1;
  key_tag = key_index;
  if (key_index >= 0) edit1 = Zorbin_data::KeyOfLine(key_lines[key_index]);
}

void FakeWindowOps::ListBox1SetLine(int index, const std::string& line) {
  Lock l(mutex_);
  Log("ListBox1SetLine");
  // Only the list line changes; Edit1 keeps its text even when this line is the selected one.
  if (index >= 0 && index < 8) key_lines[index] = line;
}

void FakeWindowOps::Edit1SetText(const std::string& text) {
  Lock l(mutex_);
  Log("Edit1SetText");
  edit1 = text;
}

void FakeWindowOps::SetBitBtn9Caption(const std::string& caption) {
  Lock l(mutex_);
  Log("SetBitBtn9Caption");
  bitbtn9_caption = caption;
}

void FakeWindowOps::ShowSpeedList(const std::array<std::string, 8>& lines, int select) {
  Lock l(mutex_);
  Log("ShowSpeedList");
  speed_lines = lines;
  // The tag follows the selection as in the key list, but no edit box is filled.
  speed_index = (select >= 0 && select < 8) ? select : -1;
  speed_tag = speed_index;
}

bool FakeWindowOps::Form2Showing() {
  Lock l(mutex_);
  Log("Form2Showing");
  return form2_showing;
}

bool FakeWindowOps::ProgressTick() {
  Lock l(mutex_);
  Log("ProgressTick");
  // Counts down to 0 and then refuses: from 300, 300 calls return true and the next returns false
  // with progress still 0. A test can set progress to 0 to make the first tick fail.
  if (progress - 1 < 0) return false;
  --progress;
  return true;
}

void FakeWindowOps::HideForm2() {
  Lock l(mutex_);
  Log("HideForm2");
  form2_showing = false;
}

void FakeWindowOps::ShowMessage(const std::string& text) {
  Lock l(mutex_);
  Log("ShowMessage");
  messages.push_back(text);
}

// Keeps only the name; the kind of problem and the system error number are not recorded.
void FakeWindowOps::ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem, int) {
  Lock l(mutex_);
  Log("ReportPortProblem");
  port_problems.push_back(friendly_name);
}

}  // namespace testsupport
