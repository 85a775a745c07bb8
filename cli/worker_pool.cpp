// The pool's bookkeeping runs on the command's thread alone; each worker has
// a thread that only waits for it and hands its outcome over.
#include "cli/worker_pool.h"

#include <algorithm>

#include "cli/session.h"

namespace zorbin_cli {
namespace {

using Clock = std::chrono::steady_clock;

// Stop requests reach the running workers within this much of arriving.
constexpr std::chrono::milliseconds kRelayPoll{20};

}  // namespace

WorkerPool::WorkerPool(std::size_t limit) : limit_(limit) {}

// Joins every waiter first: destroying a joinable std::thread would terminate the program, and the
// waiters still use mutex_ and finished_.
WorkerPool::~WorkerPool() {
  for (auto& [id, r] : running_) {
    if (r.waiter.joinable()) r.waiter.join();
  }
}

std::size_t WorkerPool::Add(std::vector<std::string> args) {
  queued_.emplace_back(next_id_, std::move(args));
  return next_id_++;
}

void WorkerPool::RelayNewStopRequests() {
  const int requests = StopRequests();
  // Catches up one request at a time: with relayed_ at 0 and two requests in, each running worker
  // gets two bytes, and so sees the second as its own second request.
  for (; relayed_ < requests; ++relayed_) {
    for (auto& [id, r] : running_) r.process->RelayStop(InterruptSignal());
  }
}

void WorkerPool::StartQueued() {
  if (StopRequests() > 0) {
    // Never started: their converters were not touched.
    queued_.clear();
    return;
  }
  while (!queued_.empty() && (limit_ == 0 || running_.size() < limit_)) {
    auto [id, args] = std::move(queued_.front());
    queued_.pop_front();
    // Counted before the start is tried, so that busy() stays true until Next has handed over even
    // a failed start.
    ++unreported_;
    auto process = std::make_unique<WorkerProcess>();
    const auto started = Clock::now();
    std::string error;
    if (!process->Start(args, &error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A failed start gets no entry in running_ and so takes no place under the limit.
      finished_.push_back({id, -1, "", error, 0});
      continue;
    }
    Running& r = running_[id];
    r.process = std::move(process);
    // The pointer stays valid because Next joins the waiter before it erases the entry that owns
    // the process.
    WorkerProcess* p = r.process.get();
    r.waiter = std::thread([this, p, id, started] {
      Finished f;
      f.id = id;
      f.status = p->Wait(&f.output);
      f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(f));
      ended_.notify_all();
    });
  }
}

std::optional<WorkerPool::Finished> WorkerPool::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    RelayNewStopRequests();
    StartQueued();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!finished_.empty()) {
      Finished f = std::move(finished_.front());
      finished_.pop_front();
      lock.unlock();
      --unreported_;
      auto it = running_.find(f.id);
      // Not found when the worker failed to start.
      if (it != running_.end()) {
        it->second.waiter.join();
        running_.erase(it);
      }
      return f;
    }
    const auto now = Clock::now();
    // Checked after finished_, so a zero timeout still takes an outcome that is ready.
    if (now >= deadline) return std::nullopt;
    // Stop requests don't signal ended_, so the wait is cut into slices of kRelayPoll.
    ended_.wait_until(lock, std::min(deadline, now + kRelayPoll));
  }
}

}  // namespace zorbin_cli
