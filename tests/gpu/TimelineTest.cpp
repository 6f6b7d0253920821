/*
 * Checks when command buffers complete, in what order their handlers run, and how long they keep
 * resources and the device alive, on each test device. Handlers run on a thread other than the
 * test's, so what they record is guarded by a mutex, held in an atomic, or read only after a wait.
 * Where a test must look at a buffer that is still pending, an earlier buffer's handler blocks on
 * a promise, which holds back everything committed after it until the test sets it.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "gpu/MetalLayer.h"
#include "tests/gpu/GpuHarness.h"

namespace {

class Timeline : public GpuTest {};

using namespace std::chrono_literals;

TEST_P(Timeline, BuffersCompleteInCommitOrderEachHandlerOnceOnOneOtherThreadAfterThePresent) {
  TestGpu gpu(GetParam());
  gpu::MetalLayer layer;
  layer.setDevice(gpu.device);
  layer.setDrawableSize({8, 8});
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  layer.setPresentationSink([&](const gpu::Texture&) {
    std::lock_guard lock(mutex);
    events.push_back("present");
  });
  constexpr int kBuffers = 12;
  for (int b = 0; b < kBuffers; ++b) {
    auto cb = gpu.queue->commandBuffer();
    auto drawable = layer.nextDrawable();
    ASSERT_TRUE(drawable);
    cb->renderCommandEncoder(TestGpu::pass(drawable->texture(), gpu::LoadAction::Clear))->endEncoding();
    for (int h = 0; h < 2; ++h)
      cb->addCompletedHandler([&, b, h](gpu::CommandBuffer&) {
        std::lock_guard lock(mutex);
        events.push_back(std::to_string(b) + "." + std::to_string(h));
        threads.push_back(std::this_thread::get_id());
      });
    cb->presentDrawable(std::move(drawable));
    cb->commit();
  }
  // Events and thread ids are read below without the lock, so all buffers must have completed
  // first.
  gpu.finish();
  // The expected sequence is present, 0.0, 0.1, present, 1.0, 1.1 and so on: each buffer's present
  // comes before its own handlers, and no buffer's events mix with the next one's.
  std::vector<std::string> expected;
  for (int b = 0; b < kBuffers; ++b)
    for (const char* e : {"present", ".0", ".1"}) expected.push_back(e[0] == '.' ? std::to_string(b) + e : e);
  EXPECT_EQ(events, expected);
  for (auto id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_EQ(layer.drawablesInUse(), 0u) << "presented drawables go back to the pool";
}

TEST_P(Timeline, BuffersCommittedFromSeveralThreadsAllCompleteEachThreadsInItsOrder) {
  TestGpu gpu(GetParam());
  constexpr int kThreads = 4, kBuffers = 40;
  std::array<std::vector<int>, kThreads> seen;  // written on the completion thread only
  // Each committing thread writes only its own slot, and the slots are read after the join, so no
  // lock is needed.
  std::array<std::shared_ptr<gpu::CommandBuffer>, kThreads> lastBuffers;
  std::array<std::shared_ptr<gpu::Texture>, kThreads> targets;
  for (auto& target : targets) target = gpu.texture(8, 8);
  std::vector<std::thread> committers;
  for (int t = 0; t < kThreads; ++t)
    committers.emplace_back([&, t] {
      for (int b = 0; b < kBuffers; ++b) {
        auto cb = gpu.queue->commandBuffer();
        // A thread that gets no buffer stops early, and its shorter list then fails the comparison
        // at the end.
        if (!cb) return;
        cb->renderCommandEncoder(TestGpu::pass(targets[t], gpu::LoadAction::Clear))->endEncoding();
        cb->addCompletedHandler([&, t, b](gpu::CommandBuffer&) { seen[t].push_back(b); });
        cb->commit();
        lastBuffers[t] = std::move(cb);
      }
    });
  // Joining comes first: only then are the last buffers final, and whichever of the 160 was
  // committed last is one of the four waited for.
  for (auto& c : committers) c.join();
  // Each thread's last buffer completes after all before it, whichever thread committed them.
  for (auto& cb : lastBuffers)
    if (cb) cb->waitUntilCompleted();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kBuffers);
    for (int b = 0; b < kBuffers; ++b) expected[b] = b;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

TEST_P(Timeline, CommittedBufferKeepsWhatTheCallerDroppedAliveUntilItCompletes) {
  TestGpu gpu(GetParam());
  // A first buffer holds the execution thread until released, so the second waits in the queue.
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto first = gpu.queue->commandBuffer();
  first->addCompletedHandler([gate](gpu::CommandBuffer&) { gate.wait(); });
  first->commit();

  const Bytes src(4 * 4 * 4, 77);
  auto target = gpu.texture(4, 4);
  std::weak_ptr<gpu::Texture> watched;
  std::shared_ptr<gpu::CommandBuffer> cb;
  {
    auto source = gpu.texture(4, 4, src);
    watched = source;
    cb = gpu.queue->commandBuffer();
    auto enc = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear));
    enc->setRenderPipelineState(gpu.pipeline("v_post", "f_copy"));
    enc->setFragmentTexture(source, 0);
    enc->setFragmentSamplerState(gpu.sampler(), 0);
    enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    enc->endEncoding();
    cb->commit();
  }
  // Must be checked before the release: once the gate opens, the buffer may complete and drop the
  // texture at any moment.
  EXPECT_FALSE(watched.expired()) << "the committed buffer holds the source";
  release.set_value();
  cb->waitUntilCompleted();
  EXPECT_EQ(TestGpu::read(*target), src);
  // cb is still held here, so the texture was let go by completion and not by the buffer's
  // destruction.
  EXPECT_TRUE(watched.expired()) << "and lets it go once complete";
}

TEST_P(Timeline, UncommittedBufferDoesNothingAndWaitReturns) {
  TestGpu gpu(GetParam());
  // Filled with 5 so that a clear that ran without a commit would show in the bytes.
  auto target = gpu.texture(2, 2, Bytes(16, 5));
  bool ran = false;
  {
    auto cb = gpu.queue->commandBuffer();
    cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear))->endEncoding();
    cb->addCompletedHandler([&](gpu::CommandBuffer&) { ran = true; });
    cb->waitUntilCompleted();
  }
  gpu.finish();
  EXPECT_FALSE(ran);
  EXPECT_EQ(TestGpu::read(*target), Bytes(16, 5));
}

TEST_P(Timeline, DeviceDestroyedFinishesItsPendingWork) {
  // Declared outside the device's scope because handlers may still count while the device is being
  // destroyed. Nothing waits explicitly, so reaching 5 depends on that destruction finishing the
  // queue.
  std::atomic<int> handled{0};
  {
    TestGpu gpu(GetParam());
    for (int i = 0; i < 5; ++i) {
      auto cb = gpu.queue->commandBuffer();
      cb->renderCommandEncoder(TestGpu::pass(gpu.texture(64, 64), gpu::LoadAction::Clear))->endEncoding();
      cb->addCompletedHandler([&](gpu::CommandBuffer&) { handled.fetch_add(1); });
      cb->commit();
    }
  }
  EXPECT_EQ(handled.load(), 5);
}

// Holds the last reference to a device and says when it is gone.
struct LastOwner {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<std::promise<void>> gone;
  LastOwner(std::shared_ptr<gpu::Device> d, std::shared_ptr<std::promise<void>> g)
      : device(std::move(d)), gone(std::move(g)) {}
  LastOwner(LastOwner&&) = default;
  ~LastOwner() {
    // A moved-from owner has no promise and must not report anything.
    if (!gone) return;
    // The device goes first, so the promise is set only after its release has returned; if that
    // release hangs, the waiting test times out.
    device.reset();
    gone->set_value();
  }
};

TEST_P(Timeline, LastDeviceReferenceDroppedInAHandlerDoesNotDeadlock) {
  auto gone = std::make_shared<std::promise<void>>();
  auto done = gone->get_future();
  std::promise<void> release;
  std::weak_ptr<gpu::CommandBuffer> last;
  {
    auto device = GetParam().make();
    auto queue = device->newCommandQueue();
    // Hold the execution thread until every reference here is dropped, so the thread drops the last ones.
    auto gate = queue->commandBuffer();
    gate->addCompletedHandler([wait = release.get_future().share()](gpu::CommandBuffer&) { wait.wait(); });
    gate->commit();
    auto cb = queue->commandBuffer();
    // The handler's owner shares the device, so once the block's own references are gone, the last
    // one is dropped along with this handler.
    cb->addCompletedHandler([owner = std::make_shared<LastOwner>(device, gone)](gpu::CommandBuffer&) {});
    cb->commit();
    // Kept as a weak reference, so that watching the buffer does not prolong its life.
    last = cb;
  }
  release.set_value();
  // A bounded wait turns a deadlock into a failed check instead of a hung test run.
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  // The buffer, released on the execution thread, held the last reference to the thread's own state;
  // give its teardown time to finish (a join of the thread by itself would abort here).
  for (int i = 0; i < 500 && !last.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(last.expired());
  std::this_thread::sleep_for(50ms);
}

INSTANTIATE_TEST_SUITE_P(Devices, Timeline, testing::ValuesIn(testDevices()), deviceName);

}  // namespace
