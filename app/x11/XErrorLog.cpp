/*
 * Looks up the failing display in a mutex-guarded table of borrowed log pointers, then either
 * appends a record there or hands the error to the saved handler. Registering a log records
 * nothing until the handler is installed too.
 */
#include "app/x11/XErrorLog.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace app {

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<Display*, std::vector<XErrorRecord>*>> logs;
  Handler previous = nullptr;
};

// Xlib's handler is a plain function, so what it reaches must be static.
Registry& registry() {
  static Registry instance;
  return instance;
}

int recordError(Display* display, XErrorEvent* event) {
  Registry& r = registry();
  Handler previous = nullptr;
  {
    std::lock_guard lock(r.mutex);
    const auto it =
        std::find_if(r.logs.begin(), r.logs.end(), [&](const auto& entry) { return entry.first == display; });
    if (it != r.logs.end()) {
      std::vector<XErrorRecord>& log = *it->second;
      // With 256 records unread, the next error is dropped but still counts as handled.
      if (log.size() < kMaximumUnreadErrors)
        log.push_back({event->resourceid, event->serial, event->error_code, event->request_code, event->minor_code});
      return 0;
    }
    // Copied out so the call below runs unlocked; a handler that came back into this registry
    // would otherwise deadlock.
    previous = r.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void installXErrorHandler() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Handler current = XSetErrorHandler(&recordError);
  // Saving our own handler here would make recordError call itself without end.
  if (current != &recordError) r.previous = current;
}

void registerXErrorLog(Display* display, std::vector<XErrorRecord>* log) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.logs.emplace_back(display, log);
}

void unregisterXErrorLog(Display* display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The table does not own the log, so unregister before destroying it.
  std::erase_if(r.logs, [&](const auto& entry) { return entry.first == display; });
}

}  // namespace app
