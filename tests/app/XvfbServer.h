#pragma once
// A private X server for one test, so windows of tests running side by side never overlap and
// screenshots see only what the test made.
#include <poll.h>

#include <memory>
#include <string>

#include "tests/app/Subprocess.h"

namespace testing_app {

class XvfbServer {
 public:
  // None when Xvfb cannot be started; `screen` as Xvfb's -screen argument.
  static std::unique_ptr<XvfbServer> start(const std::string& screen = "800x600x24") {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    auto child = Child::startServer({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    if (!child) {
      close(fds[0]);
      return nullptr;
    }
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    pollfd reader{fds[0], POLLIN, 0};
    while (poll(&reader, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return nullptr;
    return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(*child), ":" + number));
  }

  const std::string& display() const { return display_; }
  // To freeze the server (SIGSTOP) and thaw it.
  pid_t pid() const { return child_.pid(); }

 private:
  XvfbServer(Child child, std::string display) : child_(std::move(child)), display_(std::move(display)) {}
  Child child_;
  std::string display_;
};

}  // namespace testing_app
