// The lateness of a converter behind the wine broker: not judged. Its log
// comes over the broker without the converter's own judgement, so a failed
// case is reported as it stands.
#include "support/timing/late_judge.h"

namespace testsupport {

std::string WhyLate(zorbin_sim::Simulator&) { return {}; }

}  // namespace testsupport
