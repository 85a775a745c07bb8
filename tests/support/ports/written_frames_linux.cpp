// Counting the tool's frames through the serial back end's observer.
#include <map>
#include <mutex>

#include "link/comport_observer.h"
#include "support/ports/written_frames.h"

namespace testsupport {

struct WrittenFrames::Impl : Comport::PortObserver {
  void OnPortEvent(const Comport::PortEvent& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Writes are matched to a port by handle, so the path is remembered at open. A reused handle
    // is overwritten: if 7 opens as A and later as B, its later writes count for B.
    if (e.kind == Comport::PortEvent::Kind::Open) paths[e.handle] = e.path;
    if (e.kind == Comport::PortEvent::Kind::Write) ++counts[paths[e.handle]];
  }
  mutable std::mutex mutex;
  std::map<std::intptr_t, std::string> paths;
  std::map<std::string, std::size_t> counts;
};

WrittenFrames::WrittenFrames() : impl_(std::make_unique<Impl>()) { Comport::SetPortObserverForTest(impl_.get()); }

// Detaches the observer before impl_ is destroyed, since members go only after this body has run.
WrittenFrames::~WrittenFrames() { Comport::SetPortObserverForTest(nullptr); }

std::size_t WrittenFrames::To(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace testsupport
