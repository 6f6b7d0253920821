/*
 * Checks how many CPUs the soft renderer takes as its budget, from a quota line and from the
 * thread's affinity mask.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include "gpu/soft/sched/CpuBudget.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace {

using namespace gpu::soft;

TEST(CpuBudget, QuotaRoundsUpToWholeCpusAndIgnoresWhatItCannotRead) {
  // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2. A zero period gives no
  // value.
  const struct {
    const char* line;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"200000 100000\n", 2u}, {"150000 100000", 2u},    {"50000 100000", 1u},       {"max 100000\n", std::nullopt},
      {"", std::nullopt},      {"100000", std::nullopt}, {"x 100000", std::nullopt}, {"100000 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpusFromQuota(c.line), c.cpus) << '"' << c.line << '"';
}

TEST(CpuBudget, AffinityMaskCapsTheDefaultPool) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &saved)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned cpus = usableCpus();
  const unsigned poolThreads = WorkerPool(0).threads();
  // Both counts are taken while the thread is pinned; restoring before the checks keeps the pin
  // from later tests.
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(cpus, 1u);
  EXPECT_EQ(poolThreads, 1u);
}

}  // namespace
