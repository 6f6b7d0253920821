// Counts heap allocations around single updates. The replaced operator new serves the whole
// test program; it counts only while a test has switched counting on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/render/rain/SimFixtures.h"

// The replacement delete frees what the replacement new took from malloc; once both are inlined
// GCC sees free() meet a new-expression and warns, wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {
using namespace simtest;

constexpr double kFrame = 1.0 / 60.0;

std::int64_t allocationsDuring(GlyphfallRenderer& r, double dt) {
  allocations = 0;
  counting = true;
  TA::update(r, dt);
  counting = false;
  return allocations;
}

TEST(UpdateAllocation, FullActiveGridAllocatesNothing) {
  auto r = simRenderer(58);
  TA::useDynamics(*r) = true;
  TA::cols(*r) = 134;
  for (int i = 0; i < 134; ++i) {
    TA::columns(*r).push_back(TA::newColumn(*r, true));
    TA::columns(*r).back().delay = 0.0;
  }
  // Heads start at or above row 0 and move at most 61.6 rows per second, so nothing can
  // respawn (that needs floor(head) above 63) within these 30 frames.
  for (int frame = 0; frame < 30; ++frame) ASSERT_EQ(allocationsDuring(*r, kFrame), 0) << "frame " << frame;
}

TEST(UpdateAllocation, RespawnAllocatesOnlyTheNewColumnsArrays) {
  auto r = simRenderer(40);
  TA::columns(*r) = {fallingColumn(40, 20.0), fallingColumn(40, 60.0), fallingColumn(40, 20.0)};
  EXPECT_EQ(allocationsDuring(*r, kFrame), 3);  // glyph, lit and stat
  EXPECT_EQ(TA::columns(*r)[1].lastHead, INT64_MIN);
}

TEST(UpdateAllocation, MessageAllocatesOnlyItsGlyphList) {
  auto r = simRenderer(40);
  TA::useMessages(*r) = true;
  TA::columns(*r) = {fallingColumn(40, 20.0)};
  // Every draw answers its lowest value: a message starts on column 0 at once.
  TA::random(*r).setScript([](std::int64_t lo, std::int64_t) { return lo; });
  EXPECT_EQ(allocationsDuring(*r, kFrame), 1);
  EXPECT_TRUE(TA::columns(*r)[0].msgLock);
}

}  // namespace
