// Converters written at the same time, each by its own worker process
// (worker_process.h), at most a given number running at once. The pool
// relays every stop request to every running worker and, from the first
// one on, starts no further worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/worker_process.h"

namespace zorbin_cli {

class WorkerPool {
 public:
  struct Finished {
    std::size_t id = 0;
    int status = -1;          // the worker's exit status
    std::string output;       // its standard output
    std::string start_error;  // set when it could not be started
    double seconds = 0;       // from its start to its end
  };

  // `limit` 0: no limit.
  explicit WorkerPool(std::size_t limit);
  // Waits for every running worker; those never started stay so.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a worker with these arguments; it starts in the order queued
  // when a place is free. Returns its id.
  std::size_t Add(std::vector<std::string> args);
  // Relays new stop requests, starts what may start, and waits until a
  // worker has ended (its outcome) or `timeout` has passed (nothing).
  std::optional<Finished> Next(std::chrono::milliseconds timeout);
  std::size_t running() const { return running_.size(); }
  // A worker may still start or has an outcome still to be taken by Next.
  bool busy() const { return !queued_.empty() || unreported_ > 0; }

 private:
  struct Running {
    std::unique_ptr<WorkerProcess> process;
    std::thread waiter;
  };
  void RelayNewStopRequests();
  void StartQueued();

  const std::size_t limit_;
  std::size_t next_id_ = 0;
  int relayed_ = 0;
  std::deque<std::pair<std::size_t, std::vector<std::string>>> queued_;
  std::size_t unreported_ = 0;  // started (or failed to start), outcome not yet taken
  std::map<std::size_t, Running> running_;

  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Finished> finished_;  // guarded by mutex_
};

}  // namespace zorbin_cli
