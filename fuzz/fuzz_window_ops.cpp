// The checking window of the reply-handler fuzzer.
#include "fuzz/fuzz_window_ops.h"

#include <string>

#include "fuzz/fuzz_support.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"

namespace zorbin_fuzz {

using Threadhandler::OptionControls;

namespace {

void CheckControls(const OptionControls& c) {
  // Both boxes have to land on one of two items, so -1, which would mean no selection, fails here
  // as well.
  FUZZ_CHECK(c.ComboBox2 == 0 || c.ComboBox2 == 1);
  FUZZ_CHECK(c.ComboBox3 == 0 || c.ComboBox3 == 1);
}

}  // namespace

// Replaces the whole state, so nothing from the previous run leaks into this one. The values are
// taken unchecked, so the indices may lie outside their lists.
void FuzzWindowOps::Reset(State state) { s_ = std::move(state); }

int FuzzWindowOps::ComboBox1ItemIndex() { return s_.combo_index; }

std::string FuzzWindowOps::ComboBox1Text() {
  // The starting index may point past the items, so such an index reads as no selection instead of
  // running off the vector.
  if (s_.combo_index < 0 || static_cast<std::size_t>(s_.combo_index) >= s_.combo_items.size()) return {};
  return s_.combo_items[static_cast<std::size_t>(s_.combo_index)];
}

std::vector<std::string> FuzzWindowOps::ComboBox1Items() { return s_.combo_items; }

void FuzzWindowOps::ComboBox1SetItems(const std::vector<std::string>& items) {
  for (const std::string& item : items) FUZZ_CHECK(ValidUtf8(item));
  s_.combo_items = items;
  // Adding 1 before the cast keeps -1 (no selection) at 0, which never exceeds the size. With two
  // items left, index 1 gives 2 and stays, while index 2 gives 3 and is deselected.
  if (static_cast<std::size_t>(s_.combo_index + 1) > items.size()) s_.combo_index = -1;
}

void FuzzWindowOps::ComboBox1Select(int index) {
  // The size is cast to int so that -1 compares as a negative number; on an empty list only -1
  // passes.
  FUZZ_CHECK(index >= -1 && index < static_cast<int>(s_.combo_items.size()));
  s_.combo_index = index;
}

void FuzzWindowOps::PageControl1SetActivePage(int index) { FUZZ_CHECK(index >= 0 && index <= 3); }

void FuzzWindowOps::Memo1SetText(const std::string& text) { FUZZ_CHECK(ValidUtf8(text)); }

int FuzzWindowOps::TabControl1TabIndex() { return s_.tab_index; }

void FuzzWindowOps::ShowOptionControls(const OptionControls& controls) { CheckControls(controls); }

void FuzzWindowOps::ShowActiveMode(int, const OptionControls& controls, const std::string& voltage_text) {
  // Any mode may arrive (the tab then stays as it is); the label is a voltage.
  CheckControls(controls);
  FUZZ_CHECK(ValidUtf8(voltage_text) && !voltage_text.empty());
}

int FuzzWindowOps::ListBox1ItemIndex() { return s_.list1_index; }

std::string FuzzWindowOps::ListBox1Line(int index) {
  // ListBox1ItemIndex can answer -1, so a step has to test for that before it asks for the line.
  FUZZ_CHECK(index >= 0 && index < 8);
  return s_.list1_lines[static_cast<std::size_t>(index)];
}

std::string FuzzWindowOps::Edit1Text() { return s_.edit1; }

void FuzzWindowOps::ShowKeyList(const std::array<std::string, 8>& lines, int select) {
  FUZZ_CHECK(select >= -1 && select < 8);
  // Every line shown can be written back: its digits give the same key.
  Zorbin_data::DeviceImage scratch{};
  for (int k = 0; k < 8; ++k) {
    FUZZ_CHECK(IsKeyLine(lines[k], k));
    // The parse result is not tested here; the rebuilt line below has to match character for
    // character, which exposes any digit lost on the way.
    Zorbin_data::ParseKeyLine(lines[k], k, scratch);
    FUZZ_CHECK(Zorbin_data::KeyLine(scratch, k) == lines[k]);
  }
  // Kept so that later ListBox1Line and ListBox1ItemIndex calls answer with what was shown.
  s_.list1_lines = lines;
  s_.list1_index = select;
}

void FuzzWindowOps::ListBox1SetLine(int index, const std::string& line) {
  FUZZ_CHECK(index >= 0 && index < 8);
  // The number in the line is one above the index: index 2 needs "3. " in front.
  FUZZ_CHECK(IsKeyLine(line, index));
  s_.list1_lines[static_cast<std::size_t>(index)] = line;
}

void FuzzWindowOps::Edit1SetText(const std::string& text) {
  // The edit field holds the 16 digits alone, without the list's "N. " prefix.
  FUZZ_CHECK(text.size() == 16);
  for (char c : text) FUZZ_CHECK(IsUpperHex(c));
  s_.edit1 = text;
}

void FuzzWindowOps::SetBitBtn9Caption(const std::string& caption) { FUZZ_CHECK(ValidUtf8(caption)); }

void FuzzWindowOps::ShowSpeedList(const std::array<std::string, 8>& lines, int select) {
  FUZZ_CHECK(select >= -1 && select < 8);
  // Every line shown can be written back unchanged by the baud-rate save.
  Zorbin_data::DeviceImage scratch{};
  for (int k = 0; k < 8; ++k) {
    FUZZ_CHECK(IsSpeedLine(lines[k], k));
    FUZZ_CHECK(Zorbin_data::ParseSpeedLine(lines[k], k, scratch));
    FUZZ_CHECK(Zorbin_data::SpeedLine(scratch, k) == lines[k]);
  }
}

bool FuzzWindowOps::Form2Showing() { return s_.form2_showing; }

bool FuzzWindowOps::ProgressTick() {
  // A start of 2 gives true, true, then false on every later call.
  if (s_.progress_ticks <= 0) return false;
  --s_.progress_ticks;
  return true;
}

void FuzzWindowOps::HideForm2() { s_.form2_showing = false; }

void FuzzWindowOps::ShowMessage(const std::string& text) { FUZZ_CHECK(ValidUtf8(text)); }

void FuzzWindowOps::ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem, int) {
  FUZZ_CHECK(ValidUtf8(friendly_name));
}

}  // namespace zorbin_fuzz
