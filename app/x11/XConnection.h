#pragma once
// One connection to the X server, used by one thread only, with its record of X errors and what
// the server offers for presenting frames (MIT-SHM).
#include <functional>
#include <memory>
#include <vector>

#include "app/x11/XErrorLog.h"

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace app {

class XConnection {
 public:
  // None when the display cannot be opened; `name` null means $DISPLAY.
  static std::unique_ptr<XConnection> open(const char* name = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  int fd() const;
  int screen() const;
  XID root() const;

  // Errors the server reported since they were last cleared, oldest first.
  std::vector<XErrorRecord>& errors() { return errors_; }
  // Sends everything and waits until the server has answered, so its errors are in errors().
  void sync();

  // MIT-SHM is there and a segment can be attached from this client (a remote client cannot).
  bool shmUsable();
  // Runs `request` (an MIT-SHM call; false when Xlib refused it) and waits for the server's
  // answer: false when the server answered with an MIT-SHM error, which is expected of a trial
  // and so not kept in errors().
  bool shmRequestAccepted(const std::function<bool()>& request);
  // The event type of an MIT-SHM completion; valid when shmUsable().
  int shmCompletionType() const;

 private:
  explicit XConnection(Display* display);

  Display* display_;
  std::vector<XErrorRecord> errors_;
  int shmEventBase_ = 0;
  int shmMajorOpcode_ = 0;
  // Unknown until first asked.
  int shmState_ = -1;
};

}  // namespace app
