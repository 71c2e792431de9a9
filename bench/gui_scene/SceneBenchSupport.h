#pragma once
// What the scene benchmarks share: wall time since a moment, and a mouse
// event handed to the front end as the window system would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/scene/MainScene.h"
#include "gui/irr/Irrlicht.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"

namespace varnel::bench {

using Clock = std::chrono::steady_clock;

// What a scene benchmark needs before it starts: scouting off, an X display
// (false, said on standard error, without one), and the source folder as the
// working directory when VARNEL_SOURCE_DIR names it (media/ is read below it).
inline bool readyForSceneBench() {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display: run under xvfb-run\n");
    return false;
  }
  if (const char* root = std::getenv("VARNEL_SOURCE_DIR")) std::filesystem::current_path(root);
  return true;
}

// The program's front end at 1200 x 750 with no test hooks; null (said on
// standard error) when it cannot start.
inline std::unique_ptr<qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl> openFrontEnd(
    qz::varnelcore::tools::remote::AppOptions& options) {
  auto frontEnd = std::make_unique<qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl>(&options);
  frontEnd->setTestHooks(qz::varnelcore::tools::remote::gui::TestHooks{});
  if (frontEnd->init(1200, 750, false)) return frontEnd;
  std::fprintf(stderr, "front end init failed (no X display?)\n");
  return nullptr;
}

inline double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs frames until done() or the limit; false also when the loop ended.
template <typename Done>
bool framesUntil(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd, std::chrono::seconds limit,
                 Done done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end && !done())
    if (!frontEnd.runFrame()) return done();
  return done();
}

inline void postMouse(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
                      irr::EMOUSE_INPUT_EVENT what, int x, int y, bool leftDown) {
  irr::SEvent e{};
  e.EventType = irr::EET_MOUSE_INPUT_EVENT;
  e.MouseInput.Event = what;
  e.MouseInput.X = x;
  e.MouseInput.Y = y;
  e.MouseInput.ButtonStates = leftDown ? irr::EMBSM_LEFT : 0;
  frontEnd.device()->postEventFromUser(e);
}

// Makes the main scene over the client, attaches the client and runs frames
// until its controller is connected; null (said on standard error) when it
// does not connect.
inline qz::varnelcore::tools::remote::gui::MainScene* attachConnectedScene(
    qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
    const std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient>& client) {
  using namespace qz::varnelcore::tools::remote::gui;
  auto made = std::make_shared<MainScene*>(nullptr);
  frontEnd.setSceneFactory([made](const std::shared_ptr<RemoteClient>& c, IrrVisualFrontEndImpl& fe) {
    auto s = std::make_shared<MainScene>(c, &fe);
    *made = s.get();
    return s;
  });
  frontEnd.attachClient(client);
  auto& controller = *client->getClient()->getController();
  if (!framesUntil(frontEnd, std::chrono::seconds(30), [&] { return controller.isConnected(); })) {
    std::fprintf(stderr, "the connect did not succeed\n");
    return nullptr;
  }
  return *made;
}

// Clicks the exit button as the window system would (move, press, release,
// a frame between each); returns when the release is posted.
inline void clickExit(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd) {
  const irr::core::position2di exit = frontEnd.exitButton()->getAbsolutePosition().getCenter();
  postMouse(frontEnd, irr::EMIE_MOUSE_MOVED, exit.X, exit.Y, false);
  frontEnd.runFrame();
  postMouse(frontEnd, irr::EMIE_LMOUSE_PRESSED_DOWN, exit.X, exit.Y, true);
  frontEnd.runFrame();
  postMouse(frontEnd, irr::EMIE_LMOUSE_LEFT_UP, exit.X, exit.Y, false);
}

}  // namespace varnel::bench
