// The connection window's connect task: Connect starts it without blocking
// the frame, a success after Cancel does not close the popup when it is
// next opened, and destroying the window while a connect runs cancels the
// connect and waits for the task. A failed connect says why (in the open
// popup, else as a toast that a later success withdraws); the list says
// when discovery is off; the status names host and port.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "gui/toast/Toast.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/support/IdleController.h"
#include "tests/support/TestPaths.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using qz::varnelcore::tools::remote::ServerEndpoint;

// connect blocks until the test releases it (then reports connected) or the
// caller cancels it (then fails).
class GatedController : public varnel::test::IdleController {
 public:
  bool connect(const std::vector<ServerEndpoint>& endpoints) override { return connectUnlessCancelled(endpoints, {}); }
  bool connectUnlessCancelled(const std::vector<ServerEndpoint>& endpoints, const CancelCheck& cancelled) override {
    lastEndpoints = endpoints;
    started = true;
    while (gate.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      if (cancelled && cancelled()) {
        sawCancel = true;
        finished = true;
        return false;
      }
    }
    connected = true;
    finished = true;
    return true;
  }
  bool isConnected() override { return connected; }
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false}, connected{false}, finished{false}, sawCancel{false};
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
    HeadlessGui::click(ImVec2(item->centreX(), item->centreY()), [this] { frame(); });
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

TEST_F(ConnectionWindowTask, DestroyingTheWindowCancelsTheConnectAndWaitsForIt) {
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
  // Wide for a loaded machine; a connect not cancelled never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::seconds(5)) << "waited for the connect";
  // The task is over once the window is gone: nothing touches the controller afterwards.
  EXPECT_TRUE(controller_.finished) << "the connect task outlived the window";
  EXPECT_TRUE(controller_.sawCancel);
  controller_.release.set_value();
}

// A controller whose connects fail with the given reason, or succeed with the endpoints given.
class ScriptedController : public varnel::test::IdleController {
 public:
  bool connect(const std::vector<ServerEndpoint>& endpoints) override {
    connected = failure == ConnectFailure::None;
    if (connected) endpoints_ = endpoints;
    return connected;
  }
  bool isConnected() override { return connected; }
  std::optional<std::vector<ServerEndpoint>> getConnectedEndpoints() override {
    if (!connected) return std::nullopt;
    return endpoints_;
  }
  ConnectFailure lastConnectFailure() override { return connected ? ConnectFailure::None : failure.load(); }
  bool isDiscoveryEnabled() override { return discovery; }
  std::atomic<ConnectFailure> failure{ConnectFailure::Refused};
  std::atomic<bool> connected{false};
  bool discovery = true;

 private:
  std::vector<ServerEndpoint> endpoints_;
};

class ConnectionWindowTexts : public ConnectionWindowTask {
 protected:
  static void SetUpTestSuite() {
    i18n::TranslatorOptions o;
    o.localesDir = (varnel::test::sourceDir() / "media/locales/").string();
    auto translator = std::make_shared<i18n::Translator>(o);
    translator->loadLocales();
    i18n::setTranslator(translator);
  }
  static void TearDownTestSuite() { i18n::setTranslator(nullptr); }
  void SetUp() override { norg::robot_platforms::tarnwell::gui::clearToasts(); }
  void TearDown() override { norg::robot_platforms::tarnwell::gui::clearToasts(); }

  std::shared_ptr<ui::ConnectionSelectionWindow> openManual(const char* address) {
    auto window = std::make_shared<ui::ConnectionSelectionWindow>(&scripted_);
    container_.addWindow(window);
    window->openRequested = true;
    std::snprintf(window->data()->manualInput, 128, "%s", address);
    window->data()->useManual = true;
    window->data()->useDiscovered = false;
    return window;
  }
  ScriptedController scripted_;
};

TEST_F(ConnectionWindowTexts, AFailedConnectSaysWhyInThePopupOrAsAToastWhileItIsClosed) {
  namespace tb = norg::robot_platforms::tarnwell::gui;
  const struct {
    ScriptedController::ConnectFailure failure;
    const char* text;
  } cases[] = {
      {ScriptedController::ConnectFailure::Refused, "Cannot connect to 127.0.0.1:27499: connection refused"},
      {ScriptedController::ConnectFailure::HostNotFound, "Cannot connect to 127.0.0.1:27499: host not found"},
      {ScriptedController::ConnectFailure::TimedOut,
       "Cannot connect to 127.0.0.1:27499: no answer from the device (time-out)"},
      {ScriptedController::ConnectFailure::UnsupportedTransport,
       "Cannot connect to 127.0.0.1:27499: the device speaks no transport we know"},
  };
  auto window = openManual("127.0.0.1:27499");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tb::clearToasts();
    scripted_.failure = c.failure;
    click("Connect");
    ASSERT_TRUE(waitFor([&] { return !window->data()->connecting; }));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(window->statusText(), "Not Connected");
    EXPECT_EQ(window->failureText(), c.text);
    EXPECT_TRUE(probe_->find("connect failure")) << "not drawn in the popup";
    EXPECT_EQ(tb::toastCount(), 0u) << "a toast behind the popup that says it";
  }
  // The popup closed: each failure comes as a toast, in the older one's place.
  click("Cancel");
  frame();
  ASSERT_FALSE(window->isVisible());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("closed: ") + c.text);
    scripted_.failure = c.failure;
    ASSERT_TRUE(window->connectTo({ServerEndpoint{"tcp", "127.0.0.1", 27499}}));
    ASSERT_TRUE(waitFor([&] { return !window->data()->connecting; }));
    for (int i = 0; i < 3; ++i) frame();
    const auto toasts = tb::toastSnapshot();
    ASSERT_EQ(toasts.size(), 1u) << "one toast, of the last failed connect";
    EXPECT_EQ(std::string(toasts[0].content), c.text);
    EXPECT_EQ(toasts[0].kind, tb::ToastKind::Error);
  }
  // A success clears the reason and withdraws its toast; the status names host and port.
  scripted_.failure = ScriptedController::ConnectFailure::None;
  window->openRequested = true;
  click("Connect");
  ASSERT_TRUE(waitFor([&] { return scripted_.connected.load(); }));
  ASSERT_TRUE(waitFor([&] { return !window->data()->connecting; }));
  EXPECT_EQ(window->failureText(), "");
  EXPECT_EQ(window->statusText(), "Connected with 127.0.0.1:27499");
  EXPECT_EQ(tb::toastCount(), 0u) << "the failure told after the success";
}

TEST_F(ConnectionWindowTexts, TheListSaysWhenDiscoveryIsOff) {
  for (const bool discovery : {true, false}) {
    SCOPED_TRACE(discovery);
    scripted_.discovery = discovery;
    auto window = openManual("");
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(bool(probe_->find("Searching")), discovery);
    EXPECT_EQ(bool(probe_->find("Discovery is off")), !discovery);
    container_.removeWindow(window);
    frame();
  }
}

}  // namespace
