#pragma once
// X protocol errors recorded, not fatal. Xlib has one error handler per process, so the handler
// and its table of connections are the one process-wide state of the host program: errors on a
// registered connection are appended to that connection's log; any other display's errors go on
// to the handler that was installed before ours (GTK's for its own connection).
#include <cstddef>
#include <vector>

typedef struct _XDisplay Display;

namespace app {

struct XErrorRecord {
  unsigned long resource = 0;
  unsigned long serial = 0;
  unsigned char errorCode = 0;
  unsigned char requestCode = 0;
  unsigned char minorCode = 0;
};

// Errors beyond this many unread ones are dropped: a flood tells nothing more.
inline constexpr std::size_t kMaximumUnreadErrors = 256;

// Installs the recording handler unless it is the current one; call it again after another
// library (GTK) opened a display and put its handler in place.
void installXErrorHandler();

// Registers `log` for `display`; the handler runs on the thread that makes the failing call,
// which is the one thread using `display`, and only that thread reads the log.
void registerXErrorLog(Display* display, std::vector<XErrorRecord>* log);
void unregisterXErrorLog(Display* display);

}  // namespace app
