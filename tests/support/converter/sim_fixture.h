// An in-process virtual converter on a symlink in a private temporary folder,
// for link and end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/frame_bytes.h"
#include "tools/zorbin-sim/simulator.h"

namespace testsupport {

// With ZORBIN_SIM_FREEDOM=1 a converter with the usual timing takes every
// freedom its description leaves (Options::freedom, on a paced line), from the seed in ZORBIN_SIM_SEED or
// a fresh one, which is printed so that a failure can be replayed.
void ApplyFreedomFromEnvironment(zorbin_sim::Options& options);

// Owns a temporary folder and a running simulator whose link lives in it.
// Removes both when destroyed.
class TempSim {
 public:
  // `options.link_path` and `options.control_path` are filled in when empty
  // (the control socket only when `with_control` is true).
  explicit TempSim(zorbin_sim::Options options = {}, bool with_control = false);
  ~TempSim();
  TempSim(const TempSim&) = delete;
  TempSim& operator=(const TempSim&) = delete;

  bool started() const { return started_; }
  zorbin_sim::Simulator& sim() { return *sim_; }
  const std::string& LinkPath() const { return link_path_; }
  const std::string& ControlPath() const { return control_path_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string link_path_;
  std::string control_path_;
  std::unique_ptr<zorbin_sim::Simulator> sim_;
  bool started_ = false;
};

// A test fixture with a fresh simulator for each test. Override SimOptions()
// to change the options (pacing is on by default, as on a real line).
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual zorbin_sim::Options SimOptions() { return {}; }

  zorbin_sim::Simulator& sim() { return temp_->sim(); }
  const std::string& LinkPath() const { return temp_->LinkPath(); }
  const std::string& Dir() const { return temp_->Dir(); }

  std::unique_ptr<TempSim> temp_;
};

// The link table open on the fixture's converter as the exchange thread
// holds it: one CH340 link, whose replies land in the test's own buffer.
class SimLinkFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    if (HasFatalFailure()) return;
    Interrupt::Clear();
    Threadhandler::AttachReplyBuffer(buffer_);
    Threadhandler::SetBridgeKind(1);
    ASSERT_TRUE(Threadhandler::OpenLink(LinkPath()));
  }
  void TearDown() override {
    Threadhandler::CloseLink();
    SimFixture::TearDown();
  }
  static const Threadhandler::setting_comport_t& Link() { return Threadhandler::ActiveLink().settings; }

  Threadhandler::ScopedLinkTable links_{1};
  Threadhandler::ReplyBytes buffer_{};
};

}  // namespace testsupport
