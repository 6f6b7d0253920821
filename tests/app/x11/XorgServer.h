#pragma once
// A private X.Org server for one test, for what Xvfb lacks: display power (DPMS). It runs on the
// tests' own video driver (tests/app/x11/xorg), a screen in memory with a power hook, from a
// configuration of its own in a temporary folder that holds its log too.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "tests/app/Subprocess.h"

namespace testing_app {

class XorgServer {
 public:
  // None when the server does not start, with the reason (the log's errors) in `failure`.
  // `modules`: the folder holding the driver.
  static std::unique_ptr<XorgServer> start(const std::string& modules, std::string& failure, int width = 1024,
                                           int height = 768) {
    char folderTemplate[] = "/tmp/glyphfall-xorg-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
      failure = "no temporary folder";
      return nullptr;
    }
    Folder folder{folderTemplate};
    const std::filesystem::path config = folder.path / "xorg.conf", log = folder.path / "Xorg.log";
    // A configuration folder of its own, so that snippets installed on the machine stay out; with
    // one file of nothing, since the server counts an empty folder as an error.
    std::filesystem::create_directory(folder.path / "xorg.conf.d");
    std::ofstream(folder.path / "xorg.conf.d" / "none.conf") << "# Nothing beside the configuration.\n";
    std::ofstream(config) << configuration(width, height);

    int fds[2];
    if (pipe(fds) != 0) {
      failure = "no pipe";
      return nullptr;
    }
    // The server itself, not /usr/bin/Xorg: that may run the set-user-ID wrapper, under which the
    // server takes no configuration from outside its own folders. Nothing here needs root.
    auto child = Child::startServer({"/usr/lib/xorg/Xorg", "-displayfd", std::to_string(fds[1]), "-config",
                                     config.string(), "-configdir", (folder.path / "xorg.conf.d").string(),
                                     "-modulepath", modules + ",/usr/lib/xorg/modules", "-logfile", log.string(),
                                     "-noreset", "-nolisten", "tcp"});
    close(fds[1]);
    if (!child) {
      close(fds[0]);
      failure = "/usr/lib/xorg/Xorg could not be run";
      return nullptr;
    }
    // Xorg writes the display number it chose once it accepts clients.
    std::string number;
    pollfd reader{fds[0], POLLIN, 0};
    while (poll(&reader, 1, 20000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      child.reset();
      failure = "Xorg did not start; its errors:\n" + errorsOf(slurp(log));
      return nullptr;
    }
    return std::unique_ptr<XorgServer>(new XorgServer(std::move(folder), std::move(*child), ":" + number));
  }

  const std::string& display() const { return display_; }
  // The server's log so far, where the driver notes each power level it is set to.
  std::string log() const { return slurp(folder_.path / "Xorg.log"); }

 private:
  // Removes the folder when dropped; declared before the server, so the server has gone first.
  struct Folder {
    std::filesystem::path path;
    explicit Folder(std::filesystem::path p) : path(std::move(p)) {}
    Folder(Folder&& other) noexcept : path(std::exchange(other.path, {})) {}
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };

  XorgServer(Folder folder, Child child, std::string display)
      : folder_(std::move(folder)), child_(std::move(child)), display_(std::move(display)) {}

  // No input devices: the server's own virtual core pointer and keyboard (and XTEST's) do.
  static std::string configuration(int width, int height) {
    std::ostringstream text;
    text << "Section \"ServerFlags\"\n"
            "  Option \"AutoAddDevices\" \"false\"\n"
            "  Option \"AutoAddGPU\" \"false\"\n"
            "EndSection\n"
            "Section \"Device\"\n"
            "  Identifier \"memory\"\n"
            "  Driver \"glyphfallpower\"\n"
            "EndSection\n"
            "Section \"Screen\"\n"
            "  Identifier \"screen\"\n"
            "  Device \"memory\"\n"
            "  DefaultDepth 24\n"
            "  SubSection \"Display\"\n"
            "    Depth 24\n"
            "    Virtual "
         << width << " " << height
         << "\n"
            "  EndSubSection\n"
            "EndSection\n"
            "Section \"ServerLayout\"\n"
            "  Identifier \"layout\"\n"
            "  Screen \"screen\"\n"
            "EndSection\n";
    return text.str();
  }

  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The lines marked (EE), or the whole log when it has none.
  static std::string errorsOf(const std::string& log) {
    std::istringstream lines(log);
    std::string line, errors;
    while (std::getline(lines, line))
      if (line.find("(EE)") != std::string::npos) errors += line + "\n";
    return errors.empty() ? log : errors;
  }

  Folder folder_;
  Child child_;
  std::string display_;
};

}  // namespace testing_app
