/*
 * Opens the display and tells whether MIT-SHM works from this client. X errors arrive
 * asynchronously, so the connection registers its own vector as their log, and a request is judged
 * by syncing before and after it and looking at what was added. The MIT-SHM answer is found on
 * first use and then kept.
 */
#include "app/x11/XConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

namespace app {

std::unique_ptr<XConnection> XConnection::open(const char* name) {
  const char* displayName = name != nullptr ? name : std::getenv("DISPLAY");
  if (displayName == nullptr || *displayName == '\0') return nullptr;
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {
  errors_.reserve(kMaximumUnreadErrors);
  installXErrorHandler();
  registerXErrorLog(display_, &errors_);
  int firstError = 0;
  // Without the extension the answer is settled here, and shmUsable() makes no trial.
  if (!XQueryExtension(display_, "MIT-SHM", &shmMajorOpcode_, &shmEventBase_, &firstError)) shmState_ = 0;
}

XConnection::~XConnection() {
  // Closing still syncs with the server, so late errors can arrive; the log stays registered until
  // that is done.
  XCloseDisplay(display_);
  unregisterXErrorLog(display_);
}

int XConnection::shmCompletionType() const { return shmEventBase_ + ShmCompletion; }

int XConnection::fd() const { return ConnectionNumber(display_); }

int XConnection::screen() const { return DefaultScreen(display_); }

XID XConnection::root() const { return RootWindow(display_, DefaultScreen(display_)); }

void XConnection::sync() { XSync(display_, False); }

bool XConnection::shmUsable() {
  if (shmState_ >= 0) return shmState_ == 1;
  // Set before the trial, so each early return below leaves a lasting no.
  shmState_ = 0;
  if (!XShmQueryExtension(display_)) return false;

  // The extension can answer over a remote connection whose server cannot see our memory: only
  // a trial attach tells, and it fails with an X error rather than a return value.
  XShmSegmentInfo info{};
  info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  void* address = shmat(info.shmid, nullptr, 0);
  // Once marked, the segment goes with its last detach, even if the process dies first.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return false;
  info.shmaddr = static_cast<char*>(address);
  info.readOnly = False;

  const bool attached = shmRequestAccepted([&] { return XShmAttach(display_, &info) != 0; });
  if (attached) {
    XShmDetach(display_, &info);
    sync();
  }
  shmdt(address);
  shmState_ = attached ? 1 : 0;
  return attached;
}

bool XConnection::shmRequestAccepted(const std::function<bool()>& request) {
  // Errors of earlier requests must land before the count is taken, or they would be blamed on
  // this one. With 2 logged, a refused attach adds index 2, which turns the result false.
  sync();
  const std::size_t before = errors_.size();
  bool accepted = request();
  sync();
  for (std::size_t i = before; i < errors_.size(); ++i)
    if (errors_[i].requestCode == shmMajorOpcode_) accepted = false;
  std::erase_if(errors_, [&](const XErrorRecord& e) { return e.requestCode == shmMajorOpcode_; });
  return accepted;
}

}  // namespace app
