// What the window would show, recorded for zorbin-cli. The steps call in on
// the exchange thread while the tool's thread waits for the engine to be
// idle; the mutex keeps each call whole for the rare read outside that wait
// (the countdown, the engine stop).
#include "cli/cli_window_ops.h"

#include "image/text_forms.h"

namespace zorbin_cli {

namespace {
// The key-read progress window's bar: one unit per empty poll.
constexpr int kProgressMax = 300;
}  // namespace

// The countdown may be empty; ProgressTick tests it before each call.
CliWindowOps::CliWindowOps(std::function<void(int)> countdown) : countdown_(std::move(countdown)) {}

// Replaces list and selection under one lock, so no reader sees an index that belongs to the old
// list. An index outside the list becomes -1: with two items, 2 selects nothing. Unlike
// ComboBox1Select, this does not count as a deselection and clears an earlier one.
void CliWindowOps::SelectPort(const std::vector<std::string>& items, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  combo_items_ = items;
  combo_index_ = index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : -1;
  deselected_ = false;
}

// Forgets what an earlier operation left behind. The port list and its selection, the tab, the
// progress count and the stop request are kept; a stop is only lifted by Resume.
void CliWindowOps::ClearResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  memo_.clear();
  key_lines_ = {};
  key_index_ = -1;
  speed_lines_ = {};
  speed_index_ = -1;
  speed_list_shown_ = false;
  edit1_.clear();
  edit1_set_ = false;
  form2_showing_ = false;
  messages_.clear();
  problems_.clear();
  deselected_ = false;
}

void CliWindowOps::ClearPortProblems() {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.clear();
}

// Refills the countdown each time, so a second key read gets its full 300 polls even if the first
// one used them up.
void CliWindowOps::ShowForm2() {
  std::lock_guard<std::mutex> lock(mutex_);
  form2_showing_ = true;
  progress_ = kProgressMax;
}

void CliWindowOps::SetTabIndex(int tab) {
  std::lock_guard<std::mutex> lock(mutex_);
  tab_index_ = tab;
}

// This and the other getters return copies made under the lock; a reference would be read after
// the lock is released, while the exchange thread may be writing.
std::string CliWindowOps::Memo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memo_;
}

std::array<std::string, 8> CliWindowOps::KeyLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_lines_;
}

int CliWindowOps::KeyIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_index_;
}

std::array<std::string, 8> CliWindowOps::SpeedLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speed_lines_;
}

int CliWindowOps::SpeedIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speed_index_;
}

bool CliWindowOps::SpeedListShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speed_list_shown_;
}

// Empty until Edit1SetText or ListBox1SetLine has run since the last ClearResults.
std::string CliWindowOps::ReaderKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return edit1_set_ ? edit1_ : std::string();
}

std::vector<std::string> CliWindowOps::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<PortProblemReport> CliWindowOps::PortProblems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

// Stays true after a deselection, even if ComboBox1Select later picks a valid port; only
// SelectPort and ClearResults reset it.
bool CliWindowOps::PortDeselected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deselected_;
}

int CliWindowOps::SelectedIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return combo_index_;
}

int CliWindowOps::ComboBox1ItemIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return combo_index_;
}

std::string CliWindowOps::ComboBox1Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (combo_index_ < 0 || static_cast<std::size_t>(combo_index_) >= combo_items_.size()) return {};
  return combo_items_[static_cast<std::size_t>(combo_index_)];
}

std::vector<std::string> CliWindowOps::ComboBox1Items() {
  std::lock_guard<std::mutex> lock(mutex_);
  return combo_items_;
}

// The selection is kept by position, not by name. With index 2, a new list of two items drops it
// to -1, while one of three keeps 2, whatever port now stands there. Dropping it here does not set
// deselected_.
void CliWindowOps::ComboBox1SetItems(const std::vector<std::string>& items) {
  std::lock_guard<std::mutex> lock(mutex_);
  combo_items_ = items;
  if (combo_index_ >= static_cast<int>(items.size())) combo_index_ = -1;
}

void CliWindowOps::ComboBox1Select(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= combo_items_.size()) {
    combo_index_ = -1;
    deselected_ = true;
    return;
  }
  combo_index_ = index;
}

void CliWindowOps::Memo1SetText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  memo_ = text;
}

void CliWindowOps::Memo1Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  memo_.clear();
}

int CliWindowOps::TabControl1TabIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tab_index_;
}

void CliWindowOps::ShowActiveMode(int mode, const Threadhandler::OptionControls&, const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The window's tab follows the shown mode; one outside 0-5 leaves it.
  if (mode >= 0 && mode < 6) tab_index_ = mode;
}

int CliWindowOps::ListBox1ItemIndex() {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_index_;
}

std::string CliWindowOps::ListBox1Line(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= 8) return {};
  return key_lines_[static_cast<std::size_t>(index)];
}

std::string CliWindowOps::Edit1Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return edit1_;
}

void CliWindowOps::ShowKeyList(const std::array<std::string, 8>& lines, int select) {
  std::lock_guard<std::mutex> lock(mutex_);
  key_lines_ = lines;
  key_index_ = select >= 0 && select < 8 ? select : -1;
}

// Also puts the line's key into the edit field, which is how ReaderKey comes to return it. An
// index outside 0-7 changes neither the list nor the field.
void CliWindowOps::ListBox1SetLine(int index, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= 8) return;
  key_lines_[static_cast<std::size_t>(index)] = line;
  edit1_ = std::string(Zorbin_data::KeyOfLine(line));
  edit1_set_ = true;
}

void CliWindowOps::Edit1SetText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit1_ = text;
  edit1_set_ = true;
}

// The shown flag lets a caller tell a list that was filled in from the blank lines ClearResults
// leaves.
void CliWindowOps::ShowSpeedList(const std::array<std::string, 8>& lines, int select) {
  std::lock_guard<std::mutex> lock(mutex_);
  speed_lines_ = lines;
  speed_index_ = select >= 0 && select < 8 ? select : -1;
  speed_list_shown_ = true;
}

// Reports the form as closed while a stop is requested, without changing form2_showing_; after
// Resume a form that was not hidden counts as showing again.
bool CliWindowOps::Form2Showing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return form2_showing_ && !stopping_.load();
}

// Counts one empty poll and returns false when polling should end. From 300, the first call
// reports 299 and the 300th reports 0, both returning true; the 301st returns false without
// calling the countdown.
bool CliWindowOps::ProgressTick() {
  int left = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopping engine must not keep the reader polling.
    if (stopping_.load() || progress_ - 1 < 0) return false;
    left = --progress_;
  }
  // Called after the lock is released, with the value copied under it: a callback that used one of
  // the getters would otherwise deadlock on the mutex.
  if (countdown_) countdown_(left);
  return true;
}

void CliWindowOps::HideForm2() {
  std::lock_guard<std::mutex> lock(mutex_);
  form2_showing_ = false;
}

void CliWindowOps::ShowMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(text);
}

void CliWindowOps::ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem,
                                     int os_error) {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back({friendly_name, problem, os_error});
}

// Takes no lock, so the request never waits for a call in progress. It holds until Resume, and
// Form2Showing and ProgressTick both return false meanwhile.
void CliWindowOps::Interrupt() { stopping_.store(true); }

void CliWindowOps::Resume() { stopping_.store(false); }

}  // namespace zorbin_cli
