/*
 * Alternates the caller's two blocking steps until one ends the run.
 */
#include "app/events/IdleCycle.h"

namespace app {

int runIdleCycle(const IdleSteps& steps) {
  for (;;) {
    for (const auto* step : {&steps.waitUntilIdle, &steps.showUntilInput}) {
      switch ((*step)()) {
        // Leaves only the switch, so the other step runs next.
        case StepEnd::Done: break;
        case StepEnd::Stopped: return 0;
        case StepEnd::Failed: return 1;
      }
    }
  }
}

}  // namespace app
