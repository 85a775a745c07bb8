// The command script's operations and the patterns step handlers steer it by.
#include <gtest/gtest.h>

#include "engine/comand_class.h"

namespace {

using namespace Comand_class;

class CommandScriptTest : public ::testing::Test {
 protected:
  ScopedScript script_;
};

TEST_F(CommandScriptTest, WriteScriptFillsEntriesFromZeroWithLinkZeroAndTerminator) {
  WriteEntry(3, StepReadBlock, 7, 0x63);  // left over from an earlier, longer script
  WriteScript({{StepCheckPort}, {StepReadBlock, 0x13}});
  const CommandScript& s = Script();
  EXPECT_EQ(s.Steps[0].Code, StepCheckPort);
  EXPECT_EQ(s.Steps[1].Code, StepReadBlock);
  EXPECT_EQ(s.Steps[1].Argument, 0x13);
  EXPECT_EQ(s.Steps[2].Code, StepEnd);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Steps[i].Link, 0);
  // FindStep still sees the entry beyond the terminator.
  EXPECT_EQ(FindStep(StepReadBlock), 1);
  WriteScript({{StepCheckPort}});
  EXPECT_EQ(FindStep(StepReadBlock), 3);
  EXPECT_EQ(FindStep(StepRunUpdater), 0);
}

TEST_F(CommandScriptTest, BeginAdvanceAndEnd) {
  WriteScript({{StepOpenPort}, {StepClosePort}});
  SetStepDone(1);
  BeginScript();
  EXPECT_EQ(IsStepDone(), 0);
  EXPECT_EQ(CurrentCode(), StepOpenPort);
  EXPECT_EQ(AdvanceScript(), StepClosePort);
  EXPECT_EQ(CurrentCode(), StepOpenPort) << "AdvanceScript leaves CurrentCode to the caller";
  EXPECT_EQ(AdvanceScript(), 0);
  EXPECT_EQ(GetCursor(), 2);
  SetStepDone(1);
  CountAttempt();
  EndScript();
  EXPECT_EQ(CurrentCode(), 0);
  EXPECT_EQ(GetCursor(), 0);
  EXPECT_EQ(Script().Attempts, 0);
  EXPECT_EQ(IsStepDone(), 1) << "EndScript keeps StepDone; BeginScript clears it";
}

TEST_F(CommandScriptTest, RetryCodeGivesUpAtTheThirdAttempt) {
  WriteScript({{StepReadInfo}});
  BeginScript();
  CountAttempt();
  CountAttempt();
  EXPECT_EQ(RetryCode(), StepReadInfo);
  EXPECT_EQ(Script().Attempts, 2);
  CountAttempt();
  EXPECT_TRUE(AttemptsExhausted());
  EXPECT_EQ(RetryCode(), 0);
  EXPECT_EQ(Script().Attempts, 0);
}

TEST_F(CommandScriptTest, CursorAtTheLastEntryReadsAsTerminator) {
  // A full program: 254 steps and the terminator in entry 254.
  for (int i = 0; i < kScriptEntries; ++i) WriteEntry(i, StepSkip, 0, 0);
  SetCursor(254);
  EXPECT_EQ(CodeAtCursor(), StepSkip);
  EXPECT_EQ(AdvanceScript(), 0) << "past the last entry nothing is read";
  SetArgumentAtCursor(9);  // must not write outside the record
  EXPECT_EQ(ArgumentAtCursor(), 0);
}

}  // namespace
