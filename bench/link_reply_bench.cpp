// How much the link adds to the wire: a 35-byte reply paced at 19200 baud over
// a pseudo-terminal, from the request written to ReceiveFrame returning, next
// to the wire time of request and reply. And how fast the engine stops, idle
// and in the middle of a long protocol pause.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/threadhandler.h"
#include "link/crc8.h"
#include "link/link_table.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMsPerByte = 10.0 * 1000.0 / 19200.0;  // 8N1: ten bits a byte

// The deadline is absolute, so a sleep cut short by a signal is simply started again without
// lengthening the wait.
void SleepUntil(const timespec& t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// Carries whole seconds out of the nanoseconds, since clock_nanosleep rejects a tv_nsec of
// 1000000000 or more: 999900000 ns plus 0.5 ms gives 1000400000, stored as one second more and
// 400000 ns.
timespec Add(timespec t, double ms) {
  long ns = t.tv_nsec + static_cast<long>(ms * 1e6);
  t.tv_sec += ns / 1000000000L;
  t.tv_nsec = ns % 1000000000L;
  return t;
}

// The device side: reads a 4-byte request, then sends `reply` paced at
// 19200 baud, counting the request's own bytes on the wire first.
void PacedDevice(int fd, std::vector<std::uint8_t> reply, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    std::uint8_t req[4];
    std::size_t got = 0;
    while (got < sizeof req) {
      pollfd p{fd, POLLIN, 0};
      // The five-second bound lets the thread end when no request comes, so that the join in
      // ReplyLatency returns.
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::read(fd, req + got, sizeof req - got);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (std::size_t i = 0; i < reply.size(); ++i) {
      // Each deadline counts from the start of the reply, not from the previous byte, so a late
      // wake-up does not add up over the reply. The first byte is due after 5 byte times (2.60
      // ms), the last after 39 (20.31 ms).
      SleepUntil(Add(start, static_cast<double>(4 + i + 1) * kMsPerByte));
      if (::write(fd, &reply[i], 1) != 1) return;
    }
  }
}

// Needs at least one value. For an even count it takes the upper of the two middle values: index
// 20 of 40.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ReplyLatency() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  const std::string port = ptsname(master);
  termios tio{};
  tcgetattr(master, &tio);
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);
  // Holding the terminal side open keeps the master from seeing a hang-up while the link does not
  // have the port open.
  const int keep = ::open(port.c_str(), O_RDWR | O_NOCTTY);

  std::vector<std::uint8_t> reply(34);
  // The values wrap at 256, so byte 20 is 260 - 256 = 4.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 13);
  reply.push_back(Crc8::Crc8(reply.data(), 34));

  const int rounds = 40;
  std::thread device(PacedDevice, master, reply, rounds);
  Threadhandler::ReplyBytes buffer{};
  Threadhandler::CreateLinkTable(1);
  Threadhandler::AttachReplyBuffer(buffer);
  Threadhandler::SetBridgeKind(1);
  Threadhandler::OpenLink(port);
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    std::uint8_t frame[4] = {0x62, 0x01, 0x43, 0};
    Threadhandler::ExpectReplyLength(35);
    Threadhandler::SendFrame(frame, 4);
    // The request's wire time still falls inside the measurement, because PacedDevice waits four
    // byte times before it starts on the reply.
    const auto t0 = Clock::now();
    Threadhandler::ReceiveFrame();
    const auto t1 = Clock::now();
    // A bad reply is reported, but its time still enters the median.
    if (Threadhandler::ActiveLink().settings.crc_ok != 1) std::fprintf(stderr, "bad reply in round %d\n", r);
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // The thread reads and writes the master, so it has to end before that descriptor is closed.
  device.join();
  Threadhandler::CloseLink();
  Threadhandler::DestroyLinkTable();
  ::close(keep);
  ::close(master);
  return Median(times);
}

// Set on the engine's thread by PauseStep and polled by StopTime on the main thread.
std::atomic<bool> g_in_pause{false};

int PauseStep() {
  g_in_pause = true;
  Threadhandler::PauseExchange(10000);
  Comand_class::SetStepDone(1);
  return 1;
}

double StopTime(bool mid_pause) {
  Protocol::ResetStepTables();
  Protocol::RegisterStep(Comand_class::StepListPorts, &PauseStep);
  Threadhandler::StartEngine();
  if (mid_pause) {
    // An earlier call leaves the flag true; without the reset the wait below would end before this
    // engine reached its step.
    g_in_pause = false;
    Comand_class::WriteScript({{Comand_class::StepListPorts}});
    Comand_class::BeginScript();
    Threadhandler::WakeEngine();
    while (!g_in_pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag goes up just before PauseExchange is called, so this gives the engine time to enter
    // the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto t0 = Clock::now();
  Threadhandler::StopEngine();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  const double wire = (4 + 35) * kMsPerByte;
  const double latency = ReplyLatency();
  // For 39 bytes the wire time is 20.31 ms, which makes the target 24.34 ms.
  const double target = 1.1 * wire + 2.0;
  std::vector<double> idle, paused;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(StopTime(false));
    paused.push_back(StopTime(true));
  }
  std::printf("%-44s %10s %10s %10s %s\n", "measurement", "measured", "reference", "target", "");
  std::printf("%-44s %8.2fms %8.2fms %8.2fms %s\n", "35-byte reply, request written to received", latency, wire, target,
              latency <= target ? "met" : "MISSED");
  std::printf("%-44s %8.2fms %10s %8.2fms %s\n", "engine stop from idle (median of 5)", Median(idle), "-", 110.0,
              Median(idle) <= 110.0 ? "met" : "MISSED");
  std::printf("%-44s %8.2fms %10s %8.2fms %s\n", "engine stop mid 10 s pause (median of 5)", Median(paused), "-", 110.0,
              Median(paused) <= 110.0 ? "met" : "MISSED");
  bench::Row("link: 35-byte reply, request written to received", bench::Format("%.2f ms", latency),
             bench::Format("%.2f ms", wire), bench::Format("%.3f", latency / wire), bench::Format("<= %.2f ms", target),
             latency <= target);
  bench::FlushRows();
  // A missed target shows only in the printed text and the row; the exit status stays 0.
  return 0;
}
