/*
 * Checks app::WaylandConnection against a libwayland server running inside the test process. The
 * compositor is found through environment variables, so it has to be built before the connection
 * is opened. The test's thread changes outputs by queueing closures for the compositor's thread
 * and waiting until they have run. A roundtrip by the connection then reads the events each change
 * caused, so outputs come and go in a known order without sleeps.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <wayland-server.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wayland/WaylandConnection.h"
#include "app/wayland/protocols/xdg-shell-client-protocol.h"

namespace {

// A compositor of globals only, on a thread of its own: enough for the connection to bind and
// describe what it finds, and to see outputs come and go.
class FakeCompositor {
 public:
  struct Output {
    std::string name;
    int scale, width, height;
  };

  explicit FakeCompositor(bool withShell) {
    // The process id keeps test processes running side by side out of each other's directory.
    runtime_ = std::filesystem::temp_directory_path() / ("glyphfall-wl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime_);
    // libwayland creates its socket under XDG_RUNTIME_DIR, so this must come before the socket is
    // added. WAYLAND_DISPLAY can only follow, once the automatic name is known.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    display_ = wl_display_create();
    socket_ = wl_display_add_socket_auto(display_);
    setenv("WAYLAND_DISPLAY", socket_, 1);
    // The interface doubles as the global's user data, which lets one bindInert serve both this
    // global and wl_shm.
    wl_global_create(display_, &wl_compositor_interface, 4, const_cast<wl_interface*>(&wl_compositor_interface),
                     &bindInert);
    wl_global_create(display_, &wl_shm_interface, 1, const_cast<wl_interface*>(&wl_shm_interface), &bindInert);
    if (withShell) wl_global_create(display_, &xdg_wm_base_interface, 2, nullptr, &bindDestroyable);
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stop_) {
        // Queueing a task does not wake the loop. The 5 ms limit is what bounds how long run() and
        // the destructor wait on an idle compositor.
        wl_event_loop_dispatch(loop, 5);
        wl_display_flush_clients(display_);
        std::vector<std::function<void()>> tasks;
        {
          std::lock_guard lock(mutex_);
          // Swapped out under the lock and run without it, so a task may take its time while the
          // queue stays open.
          tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
      }
    });
  }
  ~FakeCompositor() {
    // The thread is joined first, which makes outputs_ free to read here. The descriptions are
    // deleted while their globals still exist, since the pointers are fetched from them, and
    // clients go before the display.
    stop_ = true;
    thread_.join();
    for (const auto& [name, global] : outputs_) delete static_cast<Output*>(wl_global_get_user_data(global));
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    std::filesystem::remove_all(runtime_);
  }

  // On the compositor's thread, returning once done there.
  void run(std::function<void()> task) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      // Capturing by reference works because run() does not return before the task has. Called
      // from a task it would wait for its own thread forever.
      tasks_.push_back([&] {
        task();
        done.set_value();
      });
    }
    done.get_future().wait();
  }
  void addOutput(Output output) {
    run([&] {
      auto* kept = new Output(output);
      // Version 4 is the first wl_output with a name event.
      outputs_[output.name] = wl_global_create(display_, &wl_output_interface, 4, kept, &bindOutput);
    });
  }
  void removeOutput(const std::string& name) {
    run([&] {
      // The name must be one that was added, as at() throws otherwise. No client can bind between
      // the two deletions, because binding happens on this same thread.
      wl_global* global = outputs_.at(name);
      delete static_cast<Output*>(wl_global_get_user_data(global));
      wl_global_destroy(global);
      outputs_.erase(name);
    });
  }

 private:
  // Requested nothing of by the connection alone.
  static void bindInert(wl_client* client, void* interface, uint32_t version, uint32_t id) {
    wl_resource_create(client, static_cast<const wl_interface*>(interface), static_cast<int>(version), id);
  }
  // Every request of these (release, destroy) is their destructor.
  static int destroyOnRequest(const void*, void* target, uint32_t, const wl_message*, wl_argument*) {
    wl_resource_destroy(static_cast<wl_resource*>(target));
    return 0;
  }
  static void bindDestroyable(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &xdg_wm_base_interface, static_cast<int>(version), id);
    wl_resource_set_dispatcher(resource, &destroyOnRequest, nullptr, nullptr, nullptr);
  }
  static void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
    const auto& o = *static_cast<const Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_dispatcher(resource, &destroyOnRequest, nullptr, nullptr, nullptr);
    wl_output_send_geometry(resource, 0, 0, 0, 0, 0, "test", "test", 0);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, o.width, o.height, 60000);
    wl_output_send_scale(resource, o.scale);
    wl_output_send_name(resource, o.name.c_str());
    // Done closes the description, telling the client that the events before it belong together,
    // so it goes last.
    wl_output_send_done(resource);
  }

  std::filesystem::path runtime_;
  wl_display* display_ = nullptr;
  const char* socket_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::map<std::string, wl_global*> outputs_;  // compositor's thread only
};

TEST(WaylandConnection, OutputsArriveDescribedAndLeaveAgain) {
  FakeCompositor compositor(true);
  compositor.addOutput({"OUT-1", 1, 1280, 720});
  compositor.addOutput({"OUT-2", 2, 3840, 2160});
  auto connection = app::WaylandConnection::open();
  ASSERT_TRUE(connection);
  ASSERT_EQ(connection->outputs().size(), 2u);
  const app::WaylandOutput& second = *connection->outputs()[1];
  EXPECT_EQ(second.name, "OUT-2");
  EXPECT_EQ(second.scale, 2);
  EXPECT_EQ(second.width, 3840);
  EXPECT_EQ(second.height, 2160);

  std::vector<std::string> added, removed;
  // Set after open(), so the two outputs already present are not reported and only OUT-3 is
  // expected in added.
  connection->onOutputs([&](const app::WaylandOutput& o) { added.push_back(o.name); },
                        [&](const app::WaylandOutput& o) { removed.push_back(o.name); });
  compositor.addOutput({"OUT-3", 1, 800, 600});
  // The global, then what binding it brought.
  ASSERT_TRUE(connection->roundtrip() && connection->roundtrip());
  EXPECT_EQ(added, std::vector<std::string>{"OUT-3"});
  EXPECT_EQ(connection->outputs().size(), 3u);

  compositor.removeOutput("OUT-1");
  // One roundtrip is enough here, as a removal leaves nothing to bind.
  ASSERT_TRUE(connection->roundtrip());
  EXPECT_EQ(removed, std::vector<std::string>{"OUT-1"});
  ASSERT_EQ(connection->outputs().size(), 2u);
  EXPECT_EQ(connection->outputs()[0]->name, "OUT-2");
  EXPECT_EQ(connection->outputs()[1]->name, "OUT-3");
  // The callbacks refer to added and removed, which are destroyed before the connection declared
  // above them.
  connection->onOutputs(nullptr, nullptr);
}

TEST(WaylandConnection, ACompositorWithoutXdgShellIsNoConnection) {
  FakeCompositor compositor(false);
  EXPECT_FALSE(app::WaylandConnection::open());
}

}  // namespace
