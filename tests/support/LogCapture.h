/*
 * The constructor installs a callback that appends each line under a mutex; the destructor puts an
 * empty one in its place, because the callback holds this object's address.
 */
#pragma once
// Collects the system log's lines for the life of the object.
#include <mutex>
#include <string>
#include <vector>

#include "settings/SystemLog.h"

class LogCapture {
 public:
  LogCapture() {
    setSystemLogCapture([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { setSystemLogCapture({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
