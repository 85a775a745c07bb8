// The CommandScript record and its operations. No lock: ownership passes with
// the WakeEvent hand-over (see threadhandler.cpp).
#include "engine/comand_class.h"

namespace Comand_class {
namespace {

// Holds the current script and moves the dispatcher through it: BeginScript loads the first code,
// AdvanceScript steps on and EndScript returns to idle. All functions reach the record through one
// pointer, which ScopedScript redirects. CurrentCode is kept apart from the cursor, so a caller
// that moves the cursor must also set the code.
CommandScript g_program_script{};
CommandScript* g_current = &g_program_script;

// The cursor is a byte but the program has 255 entries: index 255 would be
// past the end, and reads there behave as the terminator.
ScriptStep* EntryAt(std::uint8_t index) { return index < kScriptEntries ? &g_current->Steps[index] : nullptr; }

}  // namespace

const CommandScript& Script() { return *g_current; }

// The old pointer is saved before it is replaced, so nested scopes must end in reverse order to
// restore the right script.
ScopedScript::ScopedScript() : previous_(g_current) { g_current = &script_; }
ScopedScript::~ScopedScript() { g_current = previous_; }

void BeginScript() {
  g_current->StepDone = 0;
  g_current->Cursor = 0;
  g_current->CurrentCode = g_current->Steps[0].Code;
}

// A current code of 0 is what NextStep takes as finished. The steps and KeyReadFlag stay as they
// are.
void EndScript() {
  g_current->CurrentCode = 0;
  g_current->Cursor = 0;
  g_current->Attempts = 0;
}

std::uint8_t AdvanceScript() {
  // The cursor stops at 255, where CodeAtCursor gives 0, so a script without a terminator still
  // ends.
  if (g_current->Cursor < kScriptEntries) ++g_current->Cursor;
  return CodeAtCursor();
}

// Grants a request while fewer than three are counted. DriveScript counts before sending, so
// counts 0, 1 and 2 lead to a request and 3 ends the step. FailStep adds 2 to the 1 already
// counted and so reaches that limit at once.
std::uint8_t RetryCode() {
  if (AttemptsExhausted()) {
    g_current->Attempts = 0;
    return 0;
  }
  return CodeAtCursor();
}

void CountAttempt() {
  // Stopping at 0xFF keeps the byte from wrapping to 0, which would grant fresh attempts.
  if (g_current->Attempts < 0xFF) ++g_current->Attempts;
}

void ClearAttempts() { g_current->Attempts = 0; }

bool AttemptsExhausted() { return g_current->Attempts >= kAttemptLimit; }

// Gives the step under way its full three attempts again; cursor and current code do not move.
void RearmStep() {
  g_current->Attempts = 0;
  g_current->StepDone = 0;
}

std::uint8_t IsStepDone() { return g_current->StepDone; }
void SetStepDone(std::uint8_t done) { g_current->StepDone = done; }

bool NextCloseKeepsControlLine() {
  // The search includes the step at the cursor and stops at the terminator, so leftovers of a
  // longer script are not considered.
  for (int i = g_current->Cursor; i < kScriptEntries && g_current->Steps[i].Code != StepEnd; ++i) {
    if (g_current->Steps[i].Code == StepClosePort) return g_current->Steps[i].Argument == kKeepControlLine;
  }
  return false;
}

std::uint8_t CodeAtCursor() {
  const ScriptStep* e = EntryAt(g_current->Cursor);
  return e ? e->Code : 0;
}

std::uint8_t LinkAtCursor() {
  const ScriptStep* e = EntryAt(g_current->Cursor);
  return e ? e->Link : 0;
}

void SetLinkAtCursor(std::uint8_t link) {
  if (ScriptStep* e = EntryAt(g_current->Cursor)) e->Link = link;
}

std::uint8_t ArgumentAtCursor() {
  const ScriptStep* e = EntryAt(g_current->Cursor);
  return e ? e->Argument : 0;
}

void SetArgumentAtCursor(std::uint8_t argument) {
  if (ScriptStep* e = EntryAt(g_current->Cursor)) e->Argument = argument;
}

std::uint8_t GetCursor() { return g_current->Cursor; }
void SetCursor(std::uint8_t cursor) { g_current->Cursor = cursor; }

std::uint8_t FindStep(std::uint8_t code) {
  for (int i = 0; i < kScriptEntries; ++i) {
    if (g_current->Steps[i].Code == code) return static_cast<std::uint8_t>(i);
  }
  // 0 is returned both for a match in entry 0 and for a code that is not found.
  return 0;
}

std::uint8_t KeyReadFlag() { return g_current->KeyReadFlag; }
void SetKeyReadFlag(std::uint8_t flag) { g_current->KeyReadFlag = flag; }
void SetCurrentCode(std::uint8_t code) { g_current->CurrentCode = code; }
std::uint8_t CurrentCode() { return g_current->CurrentCode; }

void WriteEntry(int index, std::uint8_t code, std::uint8_t link, std::uint8_t argument) {
  if (index < 0 || index >= kScriptEntries) return;
  g_current->Steps[index] = ScriptStep{code, link, argument};
}

void WriteScript(const std::vector<StepEntry>& steps) {
  int i = 0;
  for (const StepEntry& s : steps) {
    // At most 254 steps are taken, in entries 0 to 253; the terminator then fits in entry 254 and
    // further steps are dropped.
    if (i >= kScriptEntries - 1) break;  // keep room for the terminator
    WriteEntry(i++, s.code, 0, s.argument);
  }
  WriteEntry(i, StepEnd, 0, 0);
}

void WriteScript(std::initializer_list<StepEntry> steps) { WriteScript(std::vector<StepEntry>(steps)); }

const char* StepName(std::uint8_t code) {
  switch (code) {
    case StepEnd:
      return "(end)";
    case StepReadInfo:
      return "StepReadInfo";
    case StepListPorts:
      return "StepListPorts";
    case StepSkip:
      return "StepSkip";
    case StepProbePorts:
      return "StepProbePorts";
    case StepOpenPort:
      return "StepOpenPort";
    case StepClosePort:
      return "StepClosePort";
    case StepReadBlock:
      return "StepReadBlock";
    case StepWriteBlock:
      return "StepWriteBlock";
    case StepShowPorts:
      return "StepShowPorts";
    case StepCheckPort:
      return "StepCheckPort";
    case StepShowBlock:
      return "StepShowBlock";
    case StepReadKey:
      return "StepReadKey";
    case StepDeviceCommand:
      return "StepDeviceCommand";
    case StepConfirmMode:
      return "StepConfirmMode";
    case StepRunUpdater:
      return "StepRunUpdater";
    default:
      return "(none)";
  }
}

}  // namespace Comand_class
