// One simulation step of a full grid whose columns are all falling. Respawned columns would
// wait and make later steps cheaper, so they are restarted after each step, outside the timed span.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/support/RendererTestAccess.h"

namespace {
using TA = GlyphfallRendererTestAccess;

void fillGrid(GlyphfallRenderer& r, std::int64_t cols, std::int64_t rows) {
  TA::cols(r) = cols;
  TA::rows(r) = rows;
  TA::activeMessageCols(r) = 0;
  auto& columns = TA::columns(r);
  columns.clear();
  for (std::int64_t i = 0; i < cols; ++i) {
    columns.push_back(TA::newColumn(r, true));
    columns.back().delay = 0.0;
  }
}

void BM_Update(benchmark::State& state) {
  auto r = TA::bare();
  TA::useDynamics(*r) = true;
  TA::useMessages(*r) = true;
  fillGrid(*r, state.range(0), state.range(1));
  auto& columns = TA::columns(*r);

  std::int64_t restarted = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TA::update(*r, 1.0 / 60.0);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (auto& column : columns) {
      if (column.delay > 0.0) {
        column.delay = 0.0;
        ++restarted;
      }
    }
  }
  state.counters["cells"] = static_cast<double>(state.range(0) * state.range(1));
  state.counters["restarts/call"] =
      benchmark::Counter(static_cast<double>(restarted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Update)->Args({134, 58})->Args({120, 53})->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
