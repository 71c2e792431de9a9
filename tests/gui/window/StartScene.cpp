/*
 * Between init and deinit the scene keeps its axes attached to the front end's root node, while
 * renderUI submits the text window afresh on each call. The axes are held by a shared pointer,
 * which also records whether there is anything to detach.
 */
#include "StartScene.h"

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/DefaultScene.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/frontend/Theme.h"
#include "gui/objects/Axis3DObjects.h"

namespace qz::varnelcore::tools::remote::gui {

StartScene::StartScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd)
    : SceneBase(frontEnd), client_(std::move(client)) {}

StartScene::~StartScene() = default;

const char* StartScene::windowTitle() { return "VarnelCore Remote Visualizer"; }
const char* StartScene::latinLine() { return "Latin: The quick brown fox jumps over 13 lazy dogs."; }
// "Chinese: hello world" and the katakana for "camera".
const char* StartScene::cjkLine() { return "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x9A\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C \xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9"; }
// power-off, plug, map, camera, circle-check, triangle-exclamation.
const char* StartScene::iconLine() {
  return "\xEF\x80\x91 \xEF\x87\xA6 \xEF\x89\xB9 \xEF\x80\xB0 \xEF\x81\x98 \xEF\x81\xB1";
}

void StartScene::init() {
  SceneBase::init();
  frontEnd_->setClearColor(findTheme("dark")->background);
  // Without a root no axes are made, and axis_ stays empty, which deinit checks for.
  if (auto* root = frontEnd_->root()) {
    axis_ = std::make_shared<norg::robot_platforms::tarnwell::gui::obj::Axis3DContainer>(frontEnd_);
    root->addChild(axis_);
  }
}

void StartScene::deinit() {
  // Detached while axis_ still points to the node, since the reset below drops this scene's
  // reference; the base class goes last, the reverse of init.
  if (axis_ && frontEnd_->root()) frontEnd_->root()->removeChild(axis_);
  axis_.reset();
  SceneBase::deinit();
}

void StartScene::renderUI(const Viewport& viewport) {
  // Set on every call, so the window follows the viewport and can't be dragged away: a viewport
  // left of 200 puts it at x 260.
  ImGui::SetNextWindowPos(ImVec2(static_cast<float>(viewport.left) + 60.0f, static_cast<float>(viewport.top) + 60.0f),
                          ImGuiCond_Always);
  ImGui::Begin(windowTitle(), nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(latinLine());
  ImGui::TextUnformatted(cjkLine());
  ImGui::TextUnformatted(iconLine());
  ImGui::Separator();
  // A null client_ is allowed and reads as none.
  ImGui::TextUnformatted(client_ && client_->hasClient() ? "Remote client: not connected" : "Remote client: none");
  ImGui::End();
}

}  // namespace qz::varnelcore::tools::remote::gui
