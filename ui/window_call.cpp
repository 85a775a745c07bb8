// How QtWindowOps hands a call from the exchange thread to the window thread
// and waits for it, and how the engine stop breaks that wait.
#include <QMetaObject>
#include <QThread>

#include "ui/mainform.h"
#include "ui/qt_window_ops.h"
#include "ui/window_call.h"

namespace zorbin_ui {

QtWindowOps::QtWindowOps(TForm1* form)
    : form_(form), sync_(std::make_shared<Sync>()), pump_(std::make_unique<WindowCallPump>(sync_)) {}

QtWindowOps::~QtWindowOps() {
  // Calls that never ran hold the hand-over state themselves; let them go.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(sync_->mutex);
  dropped.swap(sync_->queue);
}

void WindowCallPump::RunQueued() {
  // A call may end this object's life (the window closing); hold on to the
  // queue and touch nothing else once a call has run.
  const std::shared_ptr<WindowCallSync> sync = sync_;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(sync->mutex);
      if (sync->queue.empty()) return;
      call = std::move(sync->queue.front());
      sync->queue.pop_front();
    }
    call();
  }
}

bool QtWindowOps::OnWindowThread() const { return QThread::currentThread() == form_->thread(); }

void QtWindowOps::Complete(const std::shared_ptr<Sync>& sync, const std::shared_ptr<Job>& job) {
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    job->done = true;
  }
  sync->done.notify_all();
}

void QtWindowOps::WakeWindowThread() { QMetaObject::invokeMethod(pump_.get(), "RunQueued", Qt::QueuedConnection); }

std::shared_ptr<QtWindowOps::Job> QtWindowOps::Post(std::function<void(const std::shared_ptr<Job>&)> fn) {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    if (sync_->interrupted) return nullptr;
    sync_->queue.emplace_back([job, fn = std::move(fn)] { fn(job); });
  }
  WakeWindowThread();
  return job;
}

bool QtWindowOps::Wait(const std::shared_ptr<Job>& job) {
  std::unique_lock<std::mutex> lock(sync_->mutex);
  sync_->done.wait(lock, [&] { return job->done || sync_->interrupted; });
  return job->done;
}

void QtWindowOps::Run(std::function<void()> fn) {
  Call<bool>(
      [fn = std::move(fn)] {
        fn();
        return true;
      },
      false);
}

void QtWindowOps::Interrupt() {
  std::deque<std::function<void()>> dropped;
  {
    // A call whose engine has stopped is dropped: its step is gone, and
    // running it now could start actions in a closing window.
    std::lock_guard<std::mutex> lock(sync_->mutex);
    sync_->interrupted = true;
    dropped.swap(sync_->queue);
  }
  sync_->done.notify_all();
  if (OnWindowThread()) {
    CloseMessageBoxes();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    sync_->queue.emplace_back([this] { CloseMessageBoxes(); });
  }
  WakeWindowThread();
}

void QtWindowOps::Resume() {
  std::lock_guard<std::mutex> lock(sync_->mutex);
  sync_->interrupted = false;
}

}  // namespace zorbin_ui
