// The window and zorbin-cli side by side on one converter: the settings file
// the command line reads is byte for byte the file the window saves, and the
// window writes its frame trace to the file named by ZORBIN_TRACE.
#include <QFileDialog>
#include <QPushButton>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/processes/cli_process.h"
#include "ui/ui_support.h"

namespace {

namespace fs = std::filesystem;
using uitest::WaitFor;

// Named before the application object exists, which installs the trace.
const std::string kTracePath = [] {
  const std::string path = "/tmp/zorbin-window-trace-" + std::to_string(::getpid()) + ".log";
  ::setenv("ZORBIN_TRACE", path.c_str(), 1);
  return path;
}();

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowAndCli : public uitest::WindowFixture {
 protected:
  void TearDown() override {
    WindowFixture::TearDown();
    std::error_code ec;
    fs::remove(kTracePath, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_ = fs::temp_directory_path() / ("zorbin-window-cli-" + std::to_string(::getpid()));
};

TEST_F(WindowAndCli, TheCommandLineReadIsTheWindowsSaveAndTheWindowTracesItsFrames) {
  // A converter whose settings differ from the defaults everywhere the file
  // looks: another saved mode, options, keys, indexes and baud entries.
  zorbin_sim::DeviceState state = zorbin_sim::DefaultState();
  state.mode = 4;
  state.saved_mode = 1;
  state.key = 3;
  state.speed = 6;
  state.mode_options = {0x40, 0x08, 0xFF, 0xA0, 0x10, 0x00};
  for (int k = 0; k < 8; ++k) state.keys[k] = {static_cast<std::uint8_t>(k), 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01};
  state.speeds[7] = {0xC2, 0xE9, 123, 0};
  StartSim(state);
  CreateWindow();
  ASSERT_TRUE(WaitConnected());

  // "Считать конфигурацию из памяти", then save the file.
  const std::size_t before = sim().Log().size();
  form_->BitBtn18->click();
  ASSERT_TRUE(WaitFor([&] { return sim().Log().size() >= before + 9 && Quiet(); }));
  fs::create_directories(dir_);
  const fs::path saved = dir_ / "window.cfg";
  form_->RunFileDialog = [&](QFileDialog&) { return QString::fromStdString(saved.string()); };
  form_->BitBtn1->click();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(saved) && Quiet(); }));
  const std::string window = ReadFile(saved);
  ASSERT_EQ(window.size() > 600, true) << window;

  const std::string link = uitest::QtEnvironment::LinkPath(0);
  const testsupport::CliResult cli =
      testsupport::RunCli({"read", link}, {"ZORBIN_VIRTUAL_PORTS=" + link, "ZORBIN_TRACE="});
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(cli.out, window);
  EXPECT_NE(window.find("Mode=1\r\nKey=3\r\nSpeed=6\r\n"), std::string::npos) << window;

  // The window's trace: a header, then its frames with the port.
  const std::string trace = ReadFile(kTracePath);
  EXPECT_EQ(trace.rfind("# zorbin frame trace, started ", 0), 0u) << trace.substr(0, 200);
  for (const std::string& line : {link + "  open", link + "  control line active", link + "  -> 62 01 63 A9",
                                  link + "  <- 62 ", link + "  control line released", link + "  close"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
}

}  // namespace
