#pragma once
// How many CPUs the process may use: the CPUs of its affinity mask, fewer when its cgroup's CPU
// quota allows less (cgroup v2 cpu.max, rounded up to whole CPUs). A container limited to two
// CPUs' worth on a large machine, or a `taskset -c 0,1`, then starts two threads, not one per core.
#include <time.h>

#include <optional>
#include <string_view>

namespace gpu::soft {

// At least 1.
unsigned usableCpus();

// CPU time in seconds of a clock such as CLOCK_THREAD_CPUTIME_ID or CLOCK_PROCESS_CPUTIME_ID:
// what work cost, without the time its threads waited for a CPU. Negative when it cannot be read.
double cpuClockSeconds(clockid_t clock);

// Whole CPUs granted by a cpu.max line ("quota period", "max period" for none); nothing when the
// line is unlimited or not understood.
std::optional<unsigned> cpusFromQuota(std::string_view cpuMax);

}  // namespace gpu::soft
