// The Win32 back end has no observer: nothing is counted, and a converter's
// log is read as it stands.
#include "support/ports/written_frames.h"

namespace testsupport {

struct WrittenFrames::Impl {};

WrittenFrames::WrittenFrames() = default;
WrittenFrames::~WrittenFrames() = default;

std::size_t WrittenFrames::To(const std::string&) const { return 0; }

}  // namespace testsupport
