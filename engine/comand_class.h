// The CommandScript: the program of steps that every device operation is
// written as, with the execution state of the step under way. The free
// functions act on the current script: the program's own one, or the one a
// ScopedScript has put in its place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Comand_class {

enum StepCode : std::uint8_t {
  StepEnd = 0,
  StepReadInfo = 1,
  StepListPorts = 2,
  StepSkip = 3,
  StepProbePorts = 4,
  StepOpenPort = 5,
  StepClosePort = 6,
  StepReadBlock = 7,
  StepWriteBlock = 8,
  // 9 is not a step.
  StepShowPorts = 10,
  StepCheckPort = 11,
  StepShowBlock = 12,
  StepReadKey = 13,
  StepDeviceCommand = 14,
  StepConfirmMode = 15,
  StepRunUpdater = 16,
};

inline constexpr int kScriptEntries = 255;
// The argument of StepClosePort that closes the port with the control line
// left active (after a restart into the boot loader).
inline constexpr std::uint8_t kKeepControlLine = 0xAA;
inline constexpr std::uint8_t kAttemptLimit = 3;

struct ScriptStep {
  std::uint8_t Code;
  std::uint8_t Link;
  std::uint8_t Argument;
};

struct CommandScript {
  std::uint8_t StepDone;
  ScriptStep Steps[kScriptEntries];
  std::uint8_t Cursor;
  std::uint8_t Attempts;
  std::uint8_t KeyReadFlag;
  std::uint8_t CurrentCode;
};

// Read-only view of the current record, for tests and diagnostics.
const CommandScript& Script();

// Puts a fresh, zeroed script in the place of the current one for its
// lifetime, and the earlier one back after. Installed and removed only while
// the engine is idle or stopped: the script changes hands with the WakeEvent.
class ScopedScript {
 public:
  ScopedScript();
  ~ScopedScript();
  ScopedScript(const ScopedScript&) = delete;
  ScopedScript& operator=(const ScopedScript&) = delete;

  CommandScript& script() { return script_; }

 private:
  CommandScript script_{};
  CommandScript* previous_;
};

void BeginScript();
void EndScript();
std::uint8_t AdvanceScript();
std::uint8_t RetryCode();
void CountAttempt();
void ClearAttempts();
bool AttemptsExhausted();
void RearmStep();
std::uint8_t IsStepDone();
void SetStepDone(std::uint8_t done);
std::uint8_t CodeAtCursor();
std::uint8_t LinkAtCursor();
void SetLinkAtCursor(std::uint8_t link);
std::uint8_t ArgumentAtCursor();
void SetArgumentAtCursor(std::uint8_t argument);
std::uint8_t GetCursor();
void SetCursor(std::uint8_t cursor);
std::uint8_t FindStep(std::uint8_t code);
std::uint8_t KeyReadFlag();
void SetKeyReadFlag(std::uint8_t flag);
void SetCurrentCode(std::uint8_t code);
std::uint8_t CurrentCode();
// True when the StepClosePort that the script under way would run next keeps
// the control line active.
bool NextCloseKeepsControlLine();

// Writers fill the program from entry 0; every entry, the terminator
// included, gets link 0. Bytes beyond the terminator keep what an earlier,
// longer script left there (FindStep can see them, as it always could).
struct StepEntry {
  std::uint8_t code;
  std::uint8_t argument = 0;
};
void WriteScript(const std::vector<StepEntry>& steps);
void WriteScript(std::initializer_list<StepEntry> steps);
void WriteEntry(int index, std::uint8_t code, std::uint8_t link, std::uint8_t argument);

// The name of a step code as the code spells it ("StepReadBlock"); "(none)"
// for codes without a step. For traces and messages.
const char* StepName(std::uint8_t code);

}  // namespace Comand_class
