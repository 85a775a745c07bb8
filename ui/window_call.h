// The hand-over of window calls from the exchange thread to the window
// thread: the queue and its state, and the object that runs the queue on the
// window thread. QtWindowOps makes its calls through it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

namespace zorbin_ui {

// The hand-over state, shared with the queued calls and the message boxes so
// that none of them depends on the lifetime of the QtWindowOps.
struct WindowCallSync {
  std::mutex mutex;
  std::condition_variable done;
  bool interrupted = false;
  // Calls waiting for the window thread, in the order they were made. The
  // calls and everything they capture pass between the threads here, under
  // `mutex`, and never inside a Qt event: Qt's own cross-thread hand-over is
  // invisible to the thread checker, ours is not.
  std::deque<std::function<void()>> queue;
};

// Lives on the window thread; each wake-up runs the queued calls there. The
// wake-up is a queued call by name, built inside Qt, so it carries no data of
// ours.
class WindowCallPump : public QObject {
  Q_OBJECT
 public:
  explicit WindowCallPump(std::shared_ptr<WindowCallSync> sync) : sync_(std::move(sync)) {}
  Q_INVOKABLE void RunQueued();

 private:
  std::shared_ptr<WindowCallSync> sync_;
};

}  // namespace zorbin_ui
