// The connection window's connect task: Connect starts it without blocking
// the frame, a success after Cancel does not close the popup when it is
// next opened, and the window may be destroyed while a connect runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/support/IdleController.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using qz::varnelcore::tools::remote::ServerEndpoint;

// connect blocks until the test releases it, then reports connected.
class GatedController : public varnel::test::IdleController {
 public:
  bool connect(const std::vector<ServerEndpoint>& endpoints) override {
    lastEndpoints = endpoints;
    started = true;
    gate.wait();
    connected = true;
    finished = true;
    return true;
  }
  bool isConnected() override { return connected; }
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false}, connected{false}, finished{false};
  std::vector<ServerEndpoint> lastEndpoints;
};

class ConnectionWindowTask : public ::testing::Test {
 protected:
  void frame() {
    // The popup needs a window on the id stack, as the scene's GUI pass has.
    gui_.frame([&] {
      ImGui::Begin("host");
      container_.renderAll();
      ImGui::End();
    });
  }
  void click(const std::string& label) {
    // A new auto-resized popup settles its size (and so its centred place)
    // over its first frames; the probe shows a frame once the next began.
    for (int i = 0; i < 4; ++i) frame();
    auto item = probe_->find(label);
    ASSERT_TRUE(item) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(item->centreX(), item->centreY());
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  template <typename Done>
  bool waitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  HeadlessGui gui_;
  ui::ScopedItemProbe probe_;
  ui::UIContainer container_{nullptr, nullptr};
  GatedController controller_;
};

TEST_F(ConnectionWindowTask, SuccessAfterCancelDoesNotCloseTheReopenedPopup) {
  auto window = std::make_shared<ui::ConnectionSelectionWindow>(&controller_);
  container_.addWindow(window);
  window->openRequested = true;
  std::snprintf(window->data()->manualInput, 128, "%s", " 10.1.2.3:7448 ");
  window->data()->useManual = true;
  window->data()->useDiscovered = false;
  click("common.connect");
  ASSERT_TRUE(waitFor([&] { return controller_.started.load(); }));
  EXPECT_EQ(controller_.lastEndpoints, (std::vector<ServerEndpoint>{{"tcp", "10.1.2.3", 7448}}));
  EXPECT_TRUE(window->data()->connecting);
  EXPECT_EQ(window->statusText(), "connection_win.Connecting");  // no translator installed
  click("common.cancel");
  frame();
  EXPECT_FALSE(window->isVisible());

  controller_.release.set_value();
  ASSERT_TRUE(waitFor([&] { return window->data()->closeRequested.load(); }));
  EXPECT_FALSE(window->data()->connecting);
  window->openRequested = true;
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(window->isVisible()) << "the stale close request closed the reopened popup";
  EXPECT_TRUE(probe_->find("common.connect"));
}

TEST_F(ConnectionWindowTask, WindowDestroyedWhileTheConnectRuns) {
  auto window = std::make_shared<ui::ConnectionSelectionWindow>(&controller_);
  container_.addWindow(window);
  window->openRequested = true;
  std::snprintf(window->data()->manualInput, 128, "%s", "127.0.0.1");
  window->data()->useManual = true;
  window->data()->useDiscovered = false;
  click("common.connect");
  ASSERT_TRUE(waitFor([&] { return controller_.started.load(); }));
  const auto destroying = std::chrono::steady_clock::now();
  container_.removeWindow(window);
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::seconds(2)) << "waited for the connect";
  controller_.release.set_value();
  ASSERT_TRUE(waitFor([&] { return controller_.finished.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the task writes the blob it keeps alive
}

}  // namespace
