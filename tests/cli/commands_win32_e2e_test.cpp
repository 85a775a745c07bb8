// zorbin-cli.exe under wine against the Linux virtual converter behind a COM
// port of the prefix: list, read and write give the same bytes as the Linux
// build (the settings text keeps its CR LF line ends on standard output).
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text_win32.h"
#include "support/converter/sim_fixture.h"
#include "tools/zorbin-sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempSim;

struct CliResult {
  DWORD status = 0xFFFFFFFF;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// zorbin-cli.exe of this build: cli/ beside the tests' folder.
fs::path CliProgram() {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return fs::path(self).parent_path().parent_path() / L"cli" / L"zorbin-cli.exe";
}

std::wstring Quoted(const std::wstring& arg) {
  // The arguments here hold no quotes and end in no backslash.
  return L"\"" + arg + L"\"";
}

// Reads a pipe to its end on a thread of its own, so that neither stream
// can fill up and hold the program.
class PipeReader {
 public:
  explicit PipeReader(HANDLE read_end)
      : handle_(read_end), thread_([this] {
          char buf[4096];
          DWORD got = 0;
          while (::ReadFile(handle_, buf, sizeof buf, &got, nullptr) && got > 0) text_.append(buf, got);
        }) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(handle_);
  }
  std::string Take() {
    thread_.join();
    return text_;
  }

 private:
  HANDLE handle_;
  std::string text_;
  std::thread thread_;
};

// Starts zorbin-cli.exe with `args` and this process's environment, its
// standard output and error captured; ends it if it outlives `bound`.
CliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  CliResult r;
  const fs::path program = CliProgram();
  std::wstring command_line = Quoted(program.wstring());
  for (const std::string& a : args) command_line += L" " + Quoted(Platform::Utf16(a));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return r;
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &info);
  const DWORD start_error = ::GetLastError();
  // The child holds its own copies; the pipes end when it does.
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  PipeReader out(out_read), err(err_read);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program.string() << ": error " << start_error;
    return r;
  }
  if (::WaitForSingleObject(info.hProcess, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
    r.timed_out = true;
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(info.hProcess, &r.status);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  r.out = out.Take();
  r.err = err.Take();
  return r;
}

// Runs a command with its frame trace on standard error, and again (three
// runs at most) while a run saw a reply arrive past the tool's reply window.
// Under wine on a busy machine a reply now and then comes late; the tool
// then takes the late reply of one request for the reply of the next (the
// same happens on Windows with a converter that answers late), which would
// make the bytes differ for a reason that is not this program's platform
// layer. The result that counts is that of a run with every reply on time.
CliResult RunCliOnTime(std::vector<std::string> args) {
  args.insert(args.begin(), "--trace");
  CliResult r;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    r = RunCli(args);
    const bool late = r.err.find("timeout:") != std::string::npos || r.err.find("BROKEN") != std::string::npos;
    if (!late || r.timed_out) break;
    std::printf("a reply came late under wine (run %d): running again\n", attempt);
  }
  return r;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the Linux zorbin-cli's `read` writes for a fresh virtual converter.
std::string FreshConverterFile() {
  std::string t = "[Config]\r\nMode=0\r\nKey=0\r\nSpeed=4\r\n";
  t += "[Modes_0]\r\nOnPwr=1\r\nU_Pwr=1\r\nU_TTL=1\r\n[Modes_1]\r\nLD120=1\r\nPU485=1\r\n";
  t += "[Modes_3]\r\nOnPwr=1\r\nU_Pwr=1\r\nU_TTL=1\r\n[Modes_4]\r\nLD120=1\r\nPU485=1\r\n[Keys]\r\n";
  for (int k = 0; k < 8; ++k) t += "Key" + std::to_string(k) + "=FFFFFFFFFFFFFFFF\r\n";
  const char* baud[8] = {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"};
  const char* koef[8] = {"8E00", "C700", "E380", "ED00", "F1C0", "F8F4", "FB5A", "FDBA"};
  for (int k = 0; k < 8; ++k)
    t += "[Speeds" + std::to_string(k) + "]\r\nBaud=" + baud[k] + "\r\nKoef=" + koef[k] + "\r\n";
  return t;
}

// The settings file of the Linux test: unlike the defaults in every section,
// with another mode than the active one.
std::string SettingsFile() {
  std::string t = "[Config]\r\nMode=3\r\nKey=5\r\nSpeed=6\r\n";
  t += "[Modes_0]\r\nOnPwr=0\r\nU_Pwr=1\r\nU_TTL=0\r\n[Modes_1]\r\nLD120=0\r\nPU485=1\r\n";
  t += "[Modes_3]\r\nOnPwr=1\r\nU_Pwr=0\r\nU_TTL=1\r\n[Modes_4]\r\nLD120=1\r\nPU485=0\r\n[Keys]\r\n";
  for (int k = 0; k < 8; ++k)
    t += "Key" + std::to_string(k) + "=" + std::string(14, '0') + "A" + std::to_string(k) + "\r\n";
  const char* koef[8] = {"8E00", "C700", "E380", "ED00", "F1C0", "F8F4", "FB5A", "E9C2"};
  const char* baud[8] = {"2400", "4800", "9600", "14400", "19200", "38400", "57600", "12300"};
  for (int k = 0; k < 8; ++k)
    t += "[Speeds" + std::to_string(k) + "]\r\nBaud=" + baud[k] + "\r\nKoef=" + koef[k] + "\r\n";
  return t;
}

// One converter of the broker, listed to the program through
// ZORBIN_VIRTUAL_PORTS, and a folder for files.
class CliWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replies at once rather than at the wire's pace, as in the Linux test:
    // under wine on a busy machine every reply needs all the room the
    // tool's reply window leaves.
    zorbin_sim::Options options;
    options.pacing = false;
    sim_ = std::make_unique<TempSim>(options);
    ASSERT_TRUE(sim_->started()) << sim_->sim().LastError();
    port_ = sim_->LinkPath();
    ASSERT_EQ(port_.rfind("COM", 0), 0u) << port_;
    ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", Platform::Utf16(port_).c_str());
    ::SetEnvironmentVariableW(L"ZORBIN_TRACE", nullptr);

    std::wstring tmp(MAX_PATH + 1, L'\0');
    tmp.resize(::GetTempPathW(static_cast<DWORD>(tmp.size()), tmp.data()));
    dir_ = fs::path(tmp) / (L"zorbin-cli-test-" + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    sim_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<TempSim> sim_;
  std::string port_;
  fs::path dir_;
};

TEST_F(CliWineTest, ListNamesTheComPortAndTheDeviceIdAndReadGivesTheLinuxBytes) {
  const CliResult list = RunCliOnTime({"list"});
  ASSERT_FALSE(list.timed_out);
  EXPECT_EQ(list.status, 0u) << list.err;
  EXPECT_NE(list.out.find("\n" + port_ + "  CH340   main         001FA005\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\r'), std::string::npos) << "LF line ends, as on Linux";

  const CliResult read = RunCliOnTime({"read", port_});
  ASSERT_FALSE(read.timed_out);
  ASSERT_EQ(read.status, 0u) << read.err;
  EXPECT_EQ(read.out, FreshConverterFile());

  // Port names are not case-sensitive on Windows.
  std::string lower = port_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const CliResult again = RunCliOnTime({"read", lower, "-o", (dir_ / "fresh.cfg").string()});
  ASSERT_EQ(again.status, 0u) << again.err;
  EXPECT_TRUE(again.out.empty()) << again.out;
  EXPECT_EQ(ReadFile(dir_ / "fresh.cfg"), FreshConverterFile());
}

TEST_F(CliWineTest, WriteThenReadGivesTheFileBack) {
  const std::string file = SettingsFile();
  {
    std::ofstream out(dir_ / "settings.cfg", std::ios::binary);
    out << file;
  }
  const CliResult w = RunCliOnTime({"write", port_, (dir_ / "settings.cfg").string()});
  ASSERT_FALSE(w.timed_out);
  ASSERT_EQ(w.status, 0u) << w.err;
  EXPECT_NE(w.err.find("(ID 001FA005): written and verified"), std::string::npos) << w.err;
  const zorbin_sim::DeviceState state = sim_->sim().State();
  EXPECT_EQ(state.mode, 3);
  EXPECT_EQ(state.saved_mode, 3);
  EXPECT_EQ(state.key, 5);
  EXPECT_EQ(state.speed, 6);

  const CliResult r = RunCliOnTime({"read", port_});
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out, file);
}

// Two converters written at once, each by a worker process of its own that
// gets its arguments (a folder with a blank) and hands back its result and
// its trace through the handles it was given.
TEST_F(CliWineTest, ApplyWritesTwoConvertersAtOnceThroughWorkerProcesses) {
  zorbin_sim::Options options;
  options.pacing = false;
  TempSim second(options);
  ASSERT_TRUE(second.started()) << second.sim().LastError();
  ::SetEnvironmentVariableW(L"ZORBIN_VIRTUAL_PORTS", Platform::Utf16(port_ + ";" + second.LinkPath()).c_str());
  const fs::path folder = dir_ / "batch of two";
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "settings.cfg", std::ios::binary);
    out << SettingsFile();
  }
  const CliResult r = RunCliOnTime({"apply", "--json", (folder / "settings.cfg").string(), port_, second.LinkPath()});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0u) << r.out << r.err;
  const nlohmann::json rows = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(rows.is_array() && rows.size() == 2u) << r.out;
  EXPECT_EQ(rows[0]["port"], port_);
  EXPECT_EQ(rows[1]["port"], second.LinkPath());
  for (const auto& row : rows) EXPECT_EQ(row["result"], "written and verified") << row;
  for (zorbin_sim::Simulator* sim : {&sim_->sim(), &second.sim()}) {
    EXPECT_EQ(sim->State().saved_mode, 3);
    EXPECT_EQ(sim->State().speed, 6);
  }
  // Each worker's frame trace reached our standard error.
  EXPECT_NE(r.err.find(port_ + "  open"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(second.LinkPath() + "  open"), std::string::npos) << r.err;
}

TEST_F(CliWineTest, AMissingPortIsNamedWithTheExitStatusOfLinux) {
  const CliResult r = RunCli({"read", "COM99"});
  EXPECT_EQ(r.status, 66u) << r.err;
  EXPECT_NE(r.err.find("COM99: no converter port of that name (present: " + port_), std::string::npos) << r.err;
}

}  // namespace
