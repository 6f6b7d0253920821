#pragma once
// Running programs from the tests: the host binary, Xvfb. Output is collected through files so a
// child that writes a lot never blocks on a full pipe.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_app {

struct Finished {
  // The exit code, or -1 when the child died of a signal or was killed for taking too long.
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
  std::string out, err;
};

// A started child with its own output files; killed when dropped while still running.
class Child {
 public:
  // `env`: variables to set (empty value: remove). `cwd` empty: the test's directory.
  static std::optional<Child> start(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env = {},
                                    const std::filesystem::path& cwd = {}) {
    return start(argv, env, cwd, false);
  }

  // The same with these signals blocked in the child from its start, as a careless parent leaves
  // them.
  static std::optional<Child> startBlocking(const std::vector<std::string>& argv,
                                            const std::map<std::string, std::string>& env,
                                            const std::filesystem::path& cwd, const sigset_t& blocked) {
    return start(argv, env, cwd, false, &blocked);
  }

  // The same, for a server the test needs: it gets SIGTERM when the test process dies, so a
  // test killed by a sanitizer or a timeout leaves no server behind.
  static std::optional<Child> startServer(const std::vector<std::string>& argv) { return start(argv, {}, {}, true); }

 private:
  static std::optional<Child> start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    const std::filesystem::path& cwd, bool dieWithParent,
                                    const sigset_t* blocked = nullptr) {
    Child child;
    char outTemplate[] = "/tmp/glyphfall-test-out-XXXXXX";
    char errTemplate[] = "/tmp/glyphfall-test-err-XXXXXX";
    const int outFd = mkstemp(outTemplate), errFd = mkstemp(errTemplate);
    child.outPath_ = outTemplate;
    child.errPath_ = errTemplate;

    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The program's tests show their windows on the X servers they start: a Wayland session
    // the tests run in would be chosen first otherwise. A test may still name one itself.
    variables.erase("WAYLAND_DISPLAY");
    variables.erase("GLYPHFALL_DISPLAY_SERVER");
    for (const auto& [name, value] : env) {
      if (value.empty())
        variables.erase(name);
      else
        variables[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    if (dieWithParent) {
      // fork() rather than posix_spawn for the death signal; only async-signal-safe calls follow.
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(outFd, 1);
        dup2(errFd, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
      }
      close(outFd);
      close(errFd);
      if (pid < 0) return std::nullopt;
      child.pid_ = pid;
      return child;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The child starts with no signal blocked, whatever the test thread blocked, unless asked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, blocked != nullptr ? blocked : &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawn(&child.pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    if (failed != 0) return std::nullopt;
    return child;
  }

 public:
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(outPath_, other.outPath_);
    std::swap(errPath_, other.errPath_);
    return *this;
  }
  // A child still running gets SIGTERM, and SIGKILL if it has not gone two seconds later.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!outPath_.empty()) std::remove(outPath_.c_str());
    if (!errPath_.empty()) std::remove(errPath_.c_str());
  }

  pid_t pid() const { return pid_; }
  void signal(int signo) const {
    if (pid_ > 0) kill(pid_, signo);
  }
  bool running() const {
    if (pid_ <= 0) return false;
    // waitid, since waitpid() refuses WNOWAIT; the child stays to be waited for.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  std::string outSoFar() const { return slurp(outPath_); }
  std::string errSoFar() const { return slurp(errPath_); }

  // Waits for the child; after `timeout` it is killed and reported as timed out.
  Finished wait(std::chrono::milliseconds timeout) {
    Finished result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp(outPath_);
    result.err = slurp(errPath_);
    return result;
  }

 private:
  Child() = default;
  static std::string slurp(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  pid_t pid_ = -1;
  std::string outPath_, errPath_;
};

// User and system time of a process so far, from /proc.
inline double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline Finished runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         const std::filesystem::path& cwd = {}) {
  auto child = Child::start(argv, env, cwd);
  if (!child) return {};
  return child->wait(timeout);
}

}  // namespace testing_app
