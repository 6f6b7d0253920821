/*
 * Counts the CPUs in the affinity mask and lowers that to the tightest cgroup v2 quota between the
 * process's cgroup and the root. A source that cannot be read yields nothing and drops out, so
 * usableCpus() still has a count to return. Nothing is cached: a later call sees a changed mask or
 * quota.
 */
#include "gpu/soft/sched/CpuBudget.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace gpu::soft {
namespace {

std::optional<unsigned> affinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t; usableCpus() then takes the hardware
  // count.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  return n > 0 ? std::optional<unsigned>(static_cast<unsigned>(n)) : std::nullopt;
}

// The cgroup v2 path of this process ("0::/path" in /proc/self/cgroup).
std::optional<std::string> cgroupPath() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return std::nullopt;
}

// The smallest quota on the way from this process's cgroup up to the root.
std::optional<unsigned> quotaCpus() {
  const auto path = cgroupPath();
  // A path with ".." lies outside the cgroup namespace's root, so it cannot be followed below the
  // mount.
  if (!path || path->find("..") != std::string::npos) return std::nullopt;
  std::optional<unsigned> least;
  std::string dir = *path;
  // For "/a/b" this reads cpu.max in /a/b, /a and the root in turn; a level without the file sets
  // no limit.
  for (;;) {
    std::ifstream in("/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/cpu.max");
    std::string line;
    if (in && std::getline(in, line))
      if (const auto cpus = cpusFromQuota(line)) least = least ? std::min(*least, *cpus) : *cpus;
    if (dir.empty() || dir == "/") break;
    const auto slash = dir.find_last_of('/');
    dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  }
  return least;
}

}  // namespace

std::optional<unsigned> cpusFromQuota(std::string_view cpuMax) {
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = cpuMax.substr(0, space);
  std::string_view period = cpuMax.substr(space + 1);
  while (!period.empty() && (period.back() == '\n' || period.back() == ' ')) period.remove_suffix(1);
  if (quota == "max") return std::nullopt;
  unsigned long long q = 0, p = 0;
  if (std::from_chars(quota.data(), quota.data() + quota.size(), q).ec != std::errc{} ||
      std::from_chars(period.data(), period.data() + period.size(), p).ec != std::errc{} || p == 0 || q == 0)
    return std::nullopt;
  // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2. The cap of 65536 keeps the
  // cast to unsigned in range.
  const unsigned long long cpus = (q + p - 1) / p;
  return static_cast<unsigned>(std::min<unsigned long long>(cpus, 1u << 16));
}

double cpuClockSeconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1.0;
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

unsigned usableCpus() {
  // hardware_concurrency() may return 0 when the count is unknown, hence the inner max.
  unsigned cpus = affinityCpus().value_or(std::max(1u, std::thread::hardware_concurrency()));
  if (const auto quota = quotaCpus()) cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace gpu::soft
