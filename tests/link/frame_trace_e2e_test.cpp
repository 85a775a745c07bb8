// The frame trace on the real engine and link against the virtual converter:
// what a person debugging a converter reads for good replies, a missing one,
// a broken one with its tail thrown away, and a step that fails for good.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/comand_class.h"
#include "link/frame_trace.h"
#include "support/converter/sim_fixture.h"
#include "support/engine/script_runner.h"
#include "support/window/fake_window_ops.h"

namespace {

using namespace Comand_class;

// Keeps the lines of a TextTrace written to a temporary file.
class TraceFile {
 public:
  TraceFile() : file_(std::tmpfile()), trace_(file_) {}
  ~TraceFile() {
    FrameTrace::Install(nullptr);
    std::fclose(file_);
  }
  FrameTrace::TextTrace& trace() { return trace_; }
  std::vector<std::string> Lines() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, file_)) {
      std::string line = buf;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }

 private:
  std::FILE* file_;
  FrameTrace::TextTrace trace_;
};

// The lines without their time stamps ("    12.345  ").
std::vector<std::string> Bodies(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.size() > 14 ? l.substr(14) : l);
  return out;
}

class FrameTraceE2E : public testsupport::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    if (HasFatalFailure()) return;
    ops.combo_items = {"USB-SERIAL CH340 (" + LinkPath() + ")"};
    ops.combo_index = 0;
    runner = std::make_unique<testsupport::ScriptRunner>(ops);
    ASSERT_TRUE(runner->started());
  }
  void TearDown() override {
    runner.reset();
    SimFixture::TearDown();
  }
  std::string P() const { return LinkPath() + "  "; }

  testsupport::FakeWindowOps ops;
  std::unique_ptr<testsupport::ScriptRunner> runner;
};

TEST_F(FrameTraceE2E, NothingIsTracedUnlessAnObserverIsInstalled) {
  EXPECT_EQ(FrameTrace::Installed(), nullptr);
  EXPECT_FALSE(FrameTrace::Active());
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadBlock, 0x13}, {StepClosePort}}));
}

TEST_F(FrameTraceE2E, RepliesTimeoutsBrokenRepliesRetriesAndAnAbort) {
  TraceFile file;
  FrameTrace::Install(&file.trace());
  // A good exchange; a reply lost; a reply with a bad check byte, whose
  // tail is thrown away before the repeat; a converter that stays silent.
  // A loaded machine may add a repeat anywhere, so the lines are checked in
  // order, not counted.
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadBlock, 0x13}, {StepClosePort}}));
  sim().DropNext(1);
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadBlock, 0x13}, {StepClosePort}}));
  sim().CorruptNext(1);
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadBlock, 0x13}, {StepClosePort}}));
  sim().Silence(true);
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepReadBlock, 0x63}, {StepClosePort}}));

  const std::vector<std::string> lines = Bodies(file.Lines());
  const std::vector<std::string> expected = {
      // good
      P() + "open", P() + "control line active", P() + "-> 62 01 13 51", P() + "<- 62 ", P() + "control line released",
      P() + "close",
      // lost
      P() + "open", P() + "-> 62 01 13 51", P() + "timeout: nothing within 50 ms (4 bytes awaited)",
      "-  retry: StepReadBlock 0x13, request 2 of 3", P() + "-> 62 01 13 51", P() + "<- 62 ", P() + "close",
      // broken; the good reply after the lost one may have been the lost
      // one's, so the line is let fall quiet before the next request
      P() + "open", P() + "discard: a reply may still be owed (", P() + "-> 62 01 13 51",
      "BROKEN: 4 of 4 bytes, bad check byte", "-  retry: StepReadBlock 0x13, request 2 of 3",
      P() + "discard: stale input of a broken or missing reply thrown away before the request", P() + "-> 62 01 13 51",
      P() + "<- 62 ", P() + "close",
      // silent
      P() + "open", P() + "discard: a reply may still be owed (", P() + "-> 62 01 63 A9",
      P() + "timeout: nothing within 50 ms (35 bytes awaited)", P() + "-> 62 01 63 A9", P() + "-> 62 01 63 A9",
      P() + "timeout: ", "-  abort: StepReadBlock 0x63 failed 3 times; script ended, port closed",
      P() + "control line released", P() + "close"};
  // Each retry of the silent block is traced; where it stands among the
  // timeouts depends on when a slowed converter's last bytes came in.
  for (const char* retry :
       {"-  retry: StepReadBlock 0x63, request 2 of 3", "-  retry: StepReadBlock 0x63, request 3 of 3"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(retry) != std::string::npos; }))
        << "missing: " << retry;
  }
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "missing in order: " << want;
    ++at;
  }
  // A good reply is shown whole, a broken one with what arrived.
  for (const std::string& l : lines) {
    if (l.find("<- 62 ") != std::string::npos && l.find("BROKEN") == std::string::npos) {
      EXPECT_EQ(l.size(), P().size() + std::string("<- 62 00 00 EA").size()) << l;
    }
  }
  // Every line starts with its time stamp in milliseconds.
  for (const std::string& l : file.Lines()) EXPECT_EQ(l.find('.'), 8u) << l;
}

TEST_F(FrameTraceE2E, AFailedOpenNamesTheReasonAndATraceFileIsTheUsersOnly) {
  TraceFile file;
  FrameTrace::Install(&file.trace());
  ops.combo_items = {"USB-SERIAL CH340 (/nonexistent/ttyZorbin9)"};
  ASSERT_TRUE(runner->Run({{StepOpenPort}, {StepClosePort}}));
  const std::vector<std::string> lines = Bodies(file.Lines());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "/nonexistent/ttyZorbin9  open FAILED: No such file or directory (ENOENT)");
  EXPECT_EQ(lines[1], "-  abort: StepOpenPort 0x00 failed 3 times; script ended, port closed");

  const std::string path = Dir() + "/trace.log";
  {
    FrameTrace::TextTrace owned(path);
    ASSERT_TRUE(owned.ok()) << owned.error();
    owned.WriteHeader("zorbin");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FrameTrace::TextTrace missing(Dir() + "/no-such-folder/trace.log");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
