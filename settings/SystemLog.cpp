/*
 * Hands a line to the installed capture function or, when none is set, to syslog and standard
 * error; one mutex keeps the function from being replaced while it runs.
 */
#include "settings/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace {
std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& capture() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void setSystemLogCapture(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(captureMutex());
  capture() = std::move(sink);
}

void systemLog(const std::string& line) {
  {
    // Held while the capture runs, so a capture must not log or replace itself: the mutex is not
    // recursive.
    std::lock_guard lock(captureMutex());
    if (capture()) {
      capture()(line);
      return;
    }
  }
  // The fixed "%s" format keeps a percent sign in the line from being read as a conversion.
  syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
}
