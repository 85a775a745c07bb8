// StepShowBlock: brings the DeviceImage into the window (views 0-7) or moves
// values between fields of the image (8-11), without any exchange.
#include <array>
#include <string>

#include "device/steps.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"

namespace Protocol {
namespace {

using namespace Zorbin_data;
using Threadhandler::OptionControls;

const char kCaptionSend[] = "Отправить";
const char kCaptionStop[] = "Остановить";

OptionControls FromActiveOptions(std::uint8_t a) {
  OptionControls c;
  c.CheckBox1 = (a & ActiveBit::OnPwr) != 0;
  c.CheckBox2 = (a & ActiveBit::LD120) != 0;
  c.CheckBox3 = (a & ActiveBit::PU485) != 0;
  c.ComboBox2 = (a & ActiveBit::U_Pwr) ? 1 : 0;
  c.ComboBox3 = (a & ActiveBit::U_TTL) ? 1 : 0;
  return c;
}

// A stored option byte reads like the active options it would give.
OptionControls FromModeOptions(std::uint8_t b) { return FromActiveOptions(ActiveFromModeOptions(b, 0)); }

// An index from the device or a file may lie outside the list: then the list
// gets no selection rather than a line that does not exist.
int Selection(std::uint8_t index, int count) { return index < count ? index : -1; }

void ShowView(std::uint8_t view) {
  Threadhandler::WindowOps& ops = Threadhandler::Ops();
  DeviceImage& image = Image();
  switch (view) {
    case 0: {
      const int tab = ops.TabControl1TabIndex();
      if (tab >= 0 && tab < kModeCount) ops.ShowOptionControls(FromModeOptions(image.ModeOptions[tab]));
      ops.SetBitBtn9Caption(kCaptionSend);
      break;
    }
    case 1: {
      const OptionControls c = FromActiveOptions(image.ActiveOptions);
      ops.ShowActiveMode(image.Mode, c, c.CheckBox1 ? VoltageLabel(image.OutputVoltage) : "0,0");
      break;
    }
    case 2: {
      std::array<std::string, 8> lines;
      for (int k = 0; k < kKeyCount; ++k) lines[k] = KeyLine(image, k);
      ops.ShowKeyList(lines, Selection(image.Key, kKeyCount));
      break;
    }
    case 3: {
      std::array<std::string, 8> lines;
      for (int k = 0; k < kSpeedCount; ++k) lines[k] = SpeedLine(image, k);
      ops.ShowSpeedList(lines, Selection(image.Speed, kSpeedCount));
      break;
    }
    case 4: {
      // The key goes into the selected line, and into the edit field in
      // any case, so that it can be sent or applied to another line at once.
      const int index = ops.ListBox1ItemIndex();
      if (index >= 0) ops.ListBox1SetLine(index, ReaderKeyLine(image, index));
      ops.Edit1SetText(ReaderKeyLine(image, -1));
      break;
    }
    case 5:
      ops.SetBitBtn9Caption(kCaptionSend);
      break;
    case 6:
      ops.SetBitBtn9Caption(kCaptionStop);
      break;
    case 7:
      ops.Memo1SetText(MainIdentificationText(image) + SettingsSummary(image));
      break;
    case 8:
      image.Mode = image.SavedMode;
      break;
    case 9:
      image.SavedMode = image.Mode;
      break;
    case 10:
      CopyOptionsToActive(image);
      break;  // nothing for a mode outside 0-5
    case 11:
      CopyOptionsFromActive(image);
      break;  // likewise
    default:
      break;
  }
}

int StepShowBlock() {
  Comand_class::SetStepDone(1);
  ShowView(Comand_class::ArgumentAtCursor());
  return 1;
}

}  // namespace

void RegisterShowSteps() { RegisterStep(Comand_class::StepShowBlock, &StepShowBlock); }

}  // namespace Protocol
