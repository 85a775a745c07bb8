// The recording StepShowBlock: the exchange thread appends, the test reads.
#include "support/window/view_recorder.h"

#include <mutex>

#include "engine/comand_class.h"
#include "engine/protocol.h"

namespace testsupport {
namespace {

std::mutex g_views_mutex;
std::vector<int> g_views;

// Reads the view from the script's cursor, then marks the step done so the script can move on
// without a window.
int RecordView() {
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    g_views.push_back(Comand_class::ArgumentAtCursor());
  }
  Comand_class::SetStepDone(1);
  return 1;
}

}  // namespace

// Clears before registering, so views left by an earlier test cannot appear in this one's record.
void RecordViewsInsteadOfShowing() {
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    g_views.clear();
  }
  Protocol::RegisterStep(Comand_class::StepShowBlock, &RecordView);
}

// Returns a copy, so later recording does not alter it.
std::vector<int> RecordedViews() {
  std::lock_guard<std::mutex> lock(g_views_mutex);
  return g_views;
}

}  // namespace testsupport
