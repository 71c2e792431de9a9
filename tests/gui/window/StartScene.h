#pragma once
// The front end's start scene: the world axes and a small window naming the
// program, with Latin, CJK and icon glyphs, so a run shows that the engine,
// the GUI binding and every font work. The window tests draw it.

#include <memory>

#include "gui/frontend/SceneBase.h"

namespace norg::robot_platforms::tarnwell::gui::obj {
class Axis3DContainer;
}

namespace qz::varnelcore::tools::remote::gui {

class RemoteClient;

class StartScene : public SceneBase {
 public:
  StartScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd);
  ~StartScene() override;

  void init() override;
  void deinit() override;
  void renderUI(const Viewport& viewport) override;

  // The texts of the window, in drawing order (tests look for their glyphs).
  static const char* latinLine();
  static const char* cjkLine();
  static const char* iconLine();
  static const char* windowTitle();

 private:
  std::shared_ptr<RemoteClient> client_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::Axis3DContainer> axis_;
};

}  // namespace qz::varnelcore::tools::remote::gui
