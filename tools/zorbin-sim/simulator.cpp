// The virtual converter's runtime: its start and stop, the worker thread
// that drives the port, the socket and the deadlines, the public interface,
// and the judgement of its own timing.
#include "tools/zorbin-sim/simulator.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim {
namespace {

using sim_internal::Clock;
using sim_internal::Errno;
using sim_internal::HexSpaced;
using sim_internal::Job;
using sim_internal::kResyncGap;
using sim_internal::Waiter;

// Poll slots of the worker: wake-up, device side, listener, port closes, clients.
constexpr std::size_t kFirstClient = 4;

}  // namespace

namespace sim_internal {

// Runs the simulated device on one worker thread and lets other threads talk to it. Run holds the
// mutex except while it sleeps in ppoll, and each pass handles port bytes, queued commands,
// clients, deadlines and output in that order. Command queues a Job, wakes the worker through an
// eventfd and waits for the answer; the fault and plug methods are thin wrappers around it. Start
// acquires the descriptors before it creates the thread, and Stop joins the thread before it
// releases them. CleanlyAnswered and ConverterLate judge a finished log without touching the
// simulator.
std::string HexSpaced(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Reads errno at the time of the call, so it has to come right after the failed call.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Parts are joined with ", ", so "key message" plus any further part no longer equals the one note
// that CleanlyAnswered lets pass.
void AddNote(FrameLogEntry& e, const std::string& note) {
  if (!e.note.empty()) e.note += ", ";
  e.note += note;
}

}  // namespace sim_internal

void Simulator::Impl::Wake() {
  // The descriptor is -1 while the simulator is stopped. Several wake-ups before the worker reads
  // add up in the eventfd and cost it a single pass.
  if (wake < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

void Simulator::Impl::Run() {
  std::unique_lock<std::mutex> lock(mu);
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  while (!stop_requested) {
    fds.clear();
    ids.clear();
    fds.push_back({wake, POLLIN, 0});
    // The poll result belongs to this descriptor. If plug_generation has moved on by the time the
    // results are used, they are dropped, since master may then be another port, even under the
    // same number.
    const int polled_master = master;
    const std::uint64_t generation = plug_generation;
    fds.push_back({master, POLLIN, 0});  // a negative descriptor is ignored
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({closes, POLLIN, 0});
    for (auto& [id, c] : clients) {
      // POLLOUT is asked for only while output waits; an idle socket is nearly always writable and
      // would keep ppoll from sleeping.
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    timespec ts{};
    timespec* timeout = nullptr;
    // A deadline already past is clamped to zero, as ppoll rejects a negative time and that error
    // would end the loop. 1,500,000,000 ns becomes 1 s and 500,000,000 ns. With no deadline the
    // timeout stays null and the worker sleeps until a descriptor is ready.
    if (const auto deadline = NextDeadline()) {
      const auto left = std::max<std::chrono::nanoseconds>(*deadline - Clock::now(), std::chrono::nanoseconds(0));
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      timeout = &ts;
    }
    // The one place where the mutex is free during a pass; the public methods get their turn here.
    lock.unlock();
    const int r = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
    lock.lock();
    if (stop_requested) break;
    if (r < 0 && errno != EINTR) break;
    // Taken once, so all bytes read in this pass carry the same arrival time.
    Clock::time_point now = Clock::now();

    if (fds[0].revents & POLLIN) {
      // The read resets the counter; left unread, it would make every following ppoll return at
      // once.
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake, &v, sizeof v);
    }
    if (polled_master >= 0 && generation == plug_generation && (fds[1].revents & POLLIN)) {
      std::uint8_t buf[512];
      for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        OnBytes(buf, static_cast<std::size_t>(n), now);
      }
    }
    if (polled_master >= 0 && generation == plug_generation && (fds[3].revents & POLLIN)) {
      alignas(inotify_event) char events[1024];
      // The events are only drained, their contents do not matter. Exclusive mode set by a host
      // with TIOCEXCL lasts as long as the terminal is held open anywhere, so it is lifted here;
      // otherwise the next ordinary open would fail with EBUSY.
      while (::read(closes, events, sizeof events) > 0) {
      }
      ::ioctl(keepalive, TIOCNXCL);
    }
    // Commands run after the port bytes of the same pass. The callback holds its own shared_ptr,
    // so the promise stays alive if the answer is given later than this pass.
    while (!jobs.empty()) {
      std::shared_ptr<Job> job = jobs.front();
      jobs.pop_front();
      Execute(job->line, [job](std::string a) { job->answer.set_value(std::move(a)); });
    }
    if (fds[2].revents & POLLIN) AcceptClients();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // ids[i] belongs to fds[kFirstClient + i], but the client may have gone since the poll,
      // hence the lookup by id. Clients accepted just above are not in ids and are first polled in
      // the next pass.
      auto it = clients.find(ids[i]);
      if (it == clients.end()) continue;
      if (fds[kFirstClient + i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(ids[i], it->second);
    }

    // Read again because the work above took time, and the deadlines below are compared with it.
    now = Clock::now();
    if (!rx.empty() && now - rx_last > kResyncGap) Discard("incomplete");
    FlushTx(now);
    // Expired waiters are moved out before their callbacks run, so a callback that changes the
    // waiters cannot disturb this iteration. A deadline equal to now counts as expired.
    std::vector<Waiter> expired;
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->deadline <= now) {
        expired.push_back(std::move(*it));
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    for (Waiter& w : expired) w.done("error timeout");
    while (!resume.empty()) {
      const std::uint64_t id = *resume.begin();
      // Erased before the call, so that ProcessClient can enter the same id again.
      resume.erase(resume.begin());
      ProcessClient(id);
    }
    for (auto it = clients.begin(); it != clients.end();) {
      // Written before the closing check, so a closing client still gets one attempt at its
      // pending output.
      WriteClient(it->second);
      if (it->second.closing) {
        ::close(it->second.fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

// Does nothing and returns true when already running. Each failure after the eventfd exists undoes
// the steps before it, so Start can be called again.
bool Simulator::Start() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mu);
  if (d.running) return true;
  d.last_error.clear();
  if (d.options.link_path.empty()) {
    d.last_error = "no link path";
    return false;
  }
  if (!d.options.state_file.empty()) {
    std::ifstream in(d.options.state_file);
    // A file that cannot be opened is no error; the device then keeps the state it has. The text
    // is parsed into a copy, so a bad file leaves d.state alone.
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      DeviceState s = DefaultState();
      std::string error;
      // A state file that does not load is never overwritten at exit.
      if (!StateFromJson(text.str(), s, error)) {
        d.last_error = d.options.state_file + ": " + error;
        return false;
      }
      d.state = s;
    }
  }
  // Comes after the load, so the option overrides the firmware stored in the file.
  if (d.options.boot) d.state.firmware = Firmware::Boot;
  d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.wake < 0) {
    d.last_error = Errno("eventfd");
    return false;
  }
  std::string error;
  if (!d.options.control_path.empty() && !d.OpenListener(error)) {
    d.last_error = error;
    ::close(d.wake);
    d.wake = -1;
    return false;
  }
  if (!d.PlugLocked(error)) {
    d.last_error = error;
    d.CloseListener();
    ::close(d.wake);
    d.wake = -1;
    return false;
  }
  d.start_time = d.rx_free = d.tx_free = d.rx_last = Clock::now();
  // An hour back, so the first packet does not count as following closely on another.
  d.last_packet = d.start_time - std::chrono::hours(1);
  d.restarted_at.reset();
  d.running = true;
  d.stop_requested = false;
  // The new thread first waits for the mutex, which Start holds until it returns, so Run sees all
  // the fields set here.
  d.worker = std::thread([&d] { d.Run(); });
  if (d.options.realtime) {
    sched_param param{};
    param.sched_priority = 1;
    // EPERM without the right to it: the thread keeps its normal priority.
    ::pthread_setschedparam(d.worker.native_handle(), SCHED_FIFO, &param);
  }
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.running) return;
    d.stop_requested = true;
    d.Wake();
  }
  // Joined without the mutex: the worker needs it to get out of ppoll and see stop_requested, so
  // holding it here would deadlock.
  d.worker.join();
  std::lock_guard<std::mutex> lock(d.mu);
  d.running = false;
  d.UnplugLocked();
  d.CloseListener();
  ::close(d.wake);
  d.wake = -1;
  // Jobs queued too late for the worker still have a caller blocked in Command; without an answer
  // it would wait forever.
  for (auto& job : d.jobs) job->answer.set_value("error stopped");
  d.jobs.clear();
  std::vector<Waiter> waiters;
  waiters.swap(d.waiters);
  for (Waiter& w : waiters) w.done("error stopped");
  d.resume.clear();
  if (!d.options.state_file.empty()) {
    std::string error;
    if (!d.DumpState(error)) d.last_error = error;
  }
  // running is false now, so WaitForLog and WaitDrained give up instead of sitting out their
  // timeouts.
  d.log_cv.notify_all();
}

std::string Simulator::LastError() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->last_error;
}

std::string Simulator::Command(const std::string& line) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  if (!d.running) {
    // Without a worker the command runs on the calling thread, under the mutex. This text is
    // returned if Execute gives no answer before it returns.
    std::string result = "error no answer";
    d.Execute(line, [&result](std::string a) { result = std::move(a); });
    return result;
  }
  auto job = std::make_shared<Job>();
  job->line = line;
  std::future<std::string> answer = job->answer.get_future();
  d.jobs.push_back(job);
  d.Wake();
  // The worker needs the mutex to run the job, so it is released before the wait. For the same
  // reason the worker itself must not call Command.
  lock.unlock();
  return answer.get();
}

DeviceState Simulator::State() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->state;
}

void Simulator::SetState(const DeviceState& state) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state = state;
}

std::vector<FrameLogEntry> Simulator::Log() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->ClearLogLocked();
}

bool Simulator::WaitForLog(std::size_t count, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  // count is the total length of the log, not the number of new entries. Reaching it counts as
  // success even if the simulator has stopped.
  d.log_cv.wait_for(lock, timeout, [&] { return d.log.size() >= count || !d.running; });
  return d.log.size() >= count;
}

bool Simulator::WaitDrained(std::size_t count, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  auto drained = [&] { return d.log.size() >= count && d.tx.empty(); };
  d.log_cv.wait_for(lock, timeout, [&] { return drained() || !d.running; });
  // Tested once more, so a stop or a timeout with output still queued returns false.
  return drained();
}

void Simulator::Unplug() { Command("unplug"); }
void Simulator::Plug() { Command("plug"); }

void Simulator::ApplyKey(const std::array<std::uint8_t, 8>& key) {
  char text[17];
  // The text starts with the last byte: key[7] = 0xAB and key[0] = 0x01 give "AB...01". Each round
  // writes two digits and a terminator that the next round overwrites; 16 digits and the final
  // terminator fill the 17 characters.
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", key[7 - i]);
  Command(std::string("key ") + text);
}

void Simulator::DropNext(int n) { Command("drop " + std::to_string(n)); }
void Simulator::CorruptNext(int n) { Command("corrupt " + std::to_string(n)); }
void Simulator::TruncateNext(int n, int k) { Command("truncate " + std::to_string(n) + " " + std::to_string(k)); }
void Simulator::FragmentNext(int n, int k) { Command("fragment " + std::to_string(n) + " " + std::to_string(k)); }
void Simulator::NoiseNext(int n) { Command("noise " + std::to_string(n)); }
void Simulator::LateNext(int n, int ms) { Command("late " + std::to_string(n) + " " + std::to_string(ms)); }
void Simulator::Silence(bool on) { Command(on ? "silence on" : "silence off"); }
void Simulator::SetRestartSilence(double ms) { Command("restart-silence " + std::to_string(ms)); }

const Options& Simulator::options() const { return impl_->options; }

bool CleanlyAnswered(const FrameLogEntry& e) {
  // The key message a reader-on answer carries along is no fault.
  return !e.delivered_ms.empty() && (e.note.empty() || e.note == "key message");
}

// Returns true at the first sign that the simulator, not the host, was slow, measured against half
// the window. why may be null; its frame numbers start at 1.
bool ConverterLate(const std::vector<FrameLogEntry>& log, double window_ms, std::string* why) {
  const double half = window_ms / 2;
  auto late = [&](std::size_t i, const std::string& what) {
    if (why) *why = "frame " + std::to_string(i + 1) + " (" + HexSpaced(log[i].frame) + "): " + what;
    return true;
  };
  // An answer waits behind the one still on the line (a held one, say): it
  // can begin only once that one has left.
  double line_free = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const FrameLogEntry& e = log[i];
    // After a request that got no good answer the host waits out its window
    // (or the quiet after a broken answer) before it sends again; two such
    // requests that reached the converter together were held back on their
    // way to it.
    if (e.crc_ok && !CleanlyAnswered(e) && i + 1 < log.size() && log[i + 1].crc_ok && log[i + 1].t_ms - e.t_ms < half)
      return late(i, "the next request came " + std::to_string(log[i + 1].t_ms - e.t_ms) + " ms after it");
    if (e.delivered_ms.empty()) continue;
    // With a window of 100 ms, a request at 10 ms behind an answer that ends at 30 ms may begin
    // its own at 70 ms: that is 40 ms of waiting, within the half of 50, though 60 ms after the
    // request. Delays made on purpose, held_ms and chosen_ms, are taken off as well.
    const double begin = std::max(e.t_ms, line_free);
    line_free = std::max(line_free, e.delivered_ms.back());
    if (e.delivered_ms.front() - begin - e.held_ms - e.chosen_ms > half)
      return late(i, "answer began " + std::to_string(e.delivered_ms.front() - e.t_ms) + " ms after the request");
    // Compares neighbouring delivery times, so an answer delivered in one piece has no pause to
    // judge.
    for (std::size_t k = 1; k < e.delivered_ms.size(); ++k)
      if (e.delivered_ms[k] - e.delivered_ms[k - 1] > half) return late(i, "answer paused inside");
    // A clean answer taken by the host is followed by another request; one
    // that is the same request again came from a host that waited in vain.
    if (i + 1 < log.size() && CleanlyAnswered(e) && log[i + 1].frame == e.frame &&
        log[i + 1].t_ms - e.delivered_ms.back() < half)
      return late(i,
                  "repeated " + std::to_string(log[i + 1].t_ms - e.delivered_ms.back()) + " ms after its answer left");
  }
  return false;
}

std::string Simulator::PortPath() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pts;
}

}  // namespace zorbin_sim
