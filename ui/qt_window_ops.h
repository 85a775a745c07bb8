// QtWindowOps: the window operations of the exchange thread carried out on
// the window thread. Each call is queued under the hand-over mutex, the window
// thread is woken to run the queue, and the exchange thread waits on a
// condition variable until the window thread has run the call, so calls take
// effect in script order. The wait also ends when the engine stops
// (Interrupt), because the window thread may then be inside the engine stop
// and will not run the call. A call made on the window thread itself runs at
// once.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>

#include "engine/window_ops.h"
#include "ui/window_call.h"

class QComboBox;
class QMessageBox;
class TForm1;

namespace zorbin_ui {

class QtWindowOps : public Threadhandler::WindowOps {
 public:
  explicit QtWindowOps(TForm1* form);
  ~QtWindowOps() override;

  int ComboBox1ItemIndex() override;
  std::string ComboBox1Text() override;
  std::vector<std::string> ComboBox1Items() override;
  void ComboBox1SetItems(const std::vector<std::string>& items) override;
  void ComboBox1Select(int index) override;
  void ComboBox1Change() override;
  void ShowPortModes(const std::vector<std::string>& modes) override;
  void PageControl1SetActivePage(int index) override;
  void PageControl1ShowDevicePages(bool shown) override;
  void SetServiceButtons(const Threadhandler::ServiceButtons& buttons) override;
  void SetDeviceControlsEnabled(bool enabled) override;
  void SetSelectorPagesMemoEnabled(bool enabled) override;
  void Memo1SetText(const std::string& text) override;
  void Memo1Clear() override;
  int TabControl1TabIndex() override;
  void ShowOptionControls(const Threadhandler::OptionControls& controls) override;
  void ShowActiveMode(int mode, const Threadhandler::OptionControls& controls,
                      const std::string& voltage_text) override;
  int ListBox1ItemIndex() override;
  std::string ListBox1Line(int index) override;
  std::string Edit1Text() override;
  void ShowKeyList(const std::array<std::string, 8>& lines, int select) override;
  void ListBox1SetLine(int index, const std::string& line) override;
  void Edit1SetText(const std::string& text) override;
  void SetBitBtn9Caption(const std::string& caption) override;
  void ShowSpeedList(const std::array<std::string, 8>& lines, int select) override;
  bool Form2Showing() override;
  bool ProgressTick() override;
  void HideForm2() override;
  void ShowMessage(const std::string& text) override;
  void ReportPortProblem(const std::string& friendly_name, Threadhandler::PortProblem problem, int os_error) override;
  void ReportStep(Threadhandler::StepReport report, const std::string& detail) override;
  void ReportScriptAborted(const Threadhandler::ScriptFailure& failure) override;
  void Interrupt() override;
  void Resume() override;

  // Window thread, every timer tick: forgets the port problems of ports that
  // are no longer present, so that a port that appears again is told about
  // again.
  void ForgetVanishedPorts();
  // The friendly name behind a port selector item (its text may carry a
  // mark of what the converter runs).
  static QString PortOfItem(const QComboBox* box, int index);
  // The text of the message for a port problem (Russian, for the user).
  static QString PortProblemText(const std::string& friendly_name, Threadhandler::PortProblem problem, int os_error);

 private:
  using Sync = WindowCallSync;
  struct Job {
    bool done = false;
  };
  static void Complete(const std::shared_ptr<Sync>& sync, const std::shared_ptr<Job>& job);

  // Runs `fn` on the window thread and waits for it; `neutral` once the
  // engine stops.
  template <typename R>
  R Call(std::function<R()> fn, R neutral);
  void Run(std::function<void()> fn);
  // Queues `fn` for the window thread; it runs only if the engine has not
  // stopped meanwhile and is given the job to complete. Null when the engine
  // has already stopped.
  std::shared_ptr<Job> Post(std::function<void(const std::shared_ptr<Job>&)> fn);
  void WakeWindowThread();
  // False when the engine stopped before the job was done.
  bool Wait(const std::shared_ptr<Job>& job);
  bool OnWindowThread() const;
  void CloseMessageBoxes();

  TForm1* form_;
  std::shared_ptr<Sync> sync_;
  std::unique_ptr<WindowCallPump> pump_;

  // Window thread only.
  QList<QPointer<QMessageBox>> message_boxes_;
  std::set<std::string> reported_ports_;
};

// Defined here so that every window operation can instantiate it; the rest
// of the hand-over is in window_call.cpp.
template <typename R>
R QtWindowOps::Call(std::function<R()> fn, R neutral) {
  if (OnWindowThread()) return fn();
  auto result = std::make_shared<R>(neutral);
  std::shared_ptr<Sync> sync = sync_;
  const std::shared_ptr<Job> job = Post([sync, result, fn = std::move(fn)](const std::shared_ptr<Job>& self) {
    *result = fn();
    Complete(sync, self);
  });
  if (!job || !Wait(job)) return neutral;
  return *result;
}

}  // namespace zorbin_ui
