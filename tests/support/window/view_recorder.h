// A StepShowBlock that records which view each entry asks for instead of
// showing it, for tests that judge which views a script reaches.
#pragma once

#include <vector>

namespace testsupport {

// Registers the recorder as the StepShowBlock handler, with nothing
// recorded yet. ScriptRunner's reset of the step tables undoes it.
void RecordViewsInsteadOfShowing();
// The views asked for so far, in script order.
std::vector<int> RecordedViews();

}  // namespace testsupport
