#include "gui/windows/UIWindow.h"

#include <cstdint>

#include <imgui.h>

#include "gui/windows/UIContainer.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

UIWindow::UIWindow() : id_(std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
  // A window without a title still needs a name the GUI accepts.
  title_ = "###" + id_;
  if (auto translator = i18n::translator()) {
    translator->addListener(this);
    translator_ = translator;
  }
}

UIWindow::~UIWindow() {
  // The translator this window registered with, even if another one has
  // been installed since.
  if (auto translator = translator_.lock()) translator->removeListener(this);
}

void UIWindow::setTitle(const char* text) { title_ = std::string(text ? text : "") + "###" + id_; }

void UIWindow::setPosition(float x, float y) {
  position_ = {x, y};
  geometryPending_ = true;
}

void UIWindow::setSize(float width, float height) {
  size_ = {width, height};
  geometryPending_ = true;
}

void UIWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {}

void UIWindow::setVisible(bool visible) {
  visible_ = visible;
  geometryPending_ = true;
}

void UIWindow::centerOnScreen() {
  centred_ = true;
  geometryPending_ = true;
}

void UIWindow::detach() {
  // An onDetach that removes its own window from the container comes back
  // here; the second call does nothing.
  if (detaching_) return;
  detaching_ = true;
  onDetach();
  owner_ = nullptr;
  detaching_ = false;
}

void UIWindow::attachTo(UIContainer* container) {
  owner_ = container;
  geometryPending_ = true;
  onAttach(container ? container->videoDriver() : nullptr, container ? container->guiHandle() : nullptr);
}

void UIWindow::applyPendingGeometry() {
  if (!geometryPending_) return;
  ImGui::SetNextWindowSize(ImVec2(size_.x, size_.y), ImGuiCond_Always);
  if (centred_) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  } else {
    ImGui::SetNextWindowPos(ImVec2(position_.x, position_.y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  }
  geometryPending_ = false;
}

void UIWindow::render() {
  if (!visible_) return;
  applyPendingGeometry();
  if (!shown_) {
    shown_ = true;
    onShow();
  }
  if (ImGui::Begin(title_.c_str(), &visible_, windowFlags_)) onRenderContent();
  ImGui::End();
  if (!visible_) {
    // Closed with the window's close button this frame.
    shown_ = false;
    onClose();
  }
}

void UIPopupWindow::render() {
  if (openRequested) {
    ImGui::OpenPopup(title_.c_str());
    visible_ = true;
    geometryPending_ = true;
    openRequested = false;
  }
  if (ImGui::BeginPopup(title_.c_str(), 0)) {
    onRenderContent();
    ImGui::EndPopup();
  } else {
    visible_ = false;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui
