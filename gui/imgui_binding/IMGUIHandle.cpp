/*
 * Drives one Dear ImGui context from an Irrlicht device. A frame runs through startGUI, which
 * refreshes size, time and queued input and builds the fonts if needed, then the caller's ImGui
 * calls, then drawAll, which hands the draw data to the renderer. A new font atlas takes a
 * separate path between frames: replaceFontAtlas parks it with a texture, and repeated
 * continueFontAtlasReplace calls fill that texture and finally swap both in. The two paths meet in
 * fontTexture_, whose address is the atlas's texture id, so a swap changes the GL name behind the
 * id and not the id itself.
 */
#include "gui/imgui_binding/IMGUIHandle.h"

#include <algorithm>
#include <list>
#include <string>

#include <ICursorControl.h>
#include <IOSOperator.h>
#include <ITimer.h>
#include <IVideoDriver.h>
#include <IrrlichtDevice.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_binding/DrawDataRenderer.h"
#include "gui/imgui_binding/EventReceiver.h"
#include "gui/imgui_binding/AtlasTexture.h"
#include "gui/imgui_binding/FontAtlasBuilder.h"
#include "gui/imgui_binding/WindowHitTest.h"

namespace irrimgui {

namespace {

// Bytes of atlas sent a frame while an atlas is replaced: a few milliseconds
// on a software renderer.
constexpr int kUploadBandBytes = 2 << 20;

// ImGui keeps raw pointers into this object (this for the clipboard, the address of fontTexture_
// for the atlas), so it must stay at one address for its whole life.
class CIMGUIHandle final : public IIMGUIHandle {
 public:
  CIMGUIHandle(irr::IrrlichtDevice* device, CIMGUIEventReceiver* receiver)
      : device_(device), driver_(device->getVideoDriver()), receiver_(receiver), renderer_(driver_) {
    device_->grab();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io_ = &io;
    io.IniFilename = nullptr;  // no settings file
    io.LogFilename = nullptr;  // no log file
    io.BackendPlatformName = "irrimgui-irrlicht";
    io.BackendRendererName = "irrimgui-irrlicht-driver";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    fillKeyMap(io.KeyMap, ImGuiKey_COUNT);
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
      auto* handle = static_cast<CIMGUIHandle*>(self);
      if (auto* os = handle->device_->getOSOperator()) os->copyToClipboard(text ? text : "");
    };
    io.GetClipboardTextFn = [](void* self) -> const char* {
      auto* handle = static_cast<CIMGUIHandle*>(self);
      auto* os = handle->device_->getOSOperator();
      const char* text = os ? os->getTextFromClipboard() : nullptr;
      // ImGui reads the returned pointer after this call has ended, so the text is copied into a
      // member, where it lasts until the next request.
      handle->clipboard_ = text ? text : "";
      return handle->clipboard_.c_str();
    };
    lastTimeMs_ = device_->getTimer()->getRealTime();
    setSettings(settings_);
  }

  ~CIMGUIHandle() override {
    ImGui::DestroyContext(context_);
    // The textures and the renderer are released while the constructor's device reference still
    // holds; dropping it first could destroy the device and its driver under them.
    fontGl_.reset();
    pendingGl_.reset();
    renderer_.release();
    device_->drop();
  }

  void startGUI() override {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    const auto screen = driver_->getScreenSize();
    io.DisplaySize = ImVec2(static_cast<float>(screen.Width), static_cast<float>(screen.Height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    const irr::u32 now = device_->getTimer()->getRealTime();
    // Two frames within the same millisecond give a difference of 0, and ImGui asserts on a zero
    // step after its first frame, so the floor of 0.0001 s applies; 16 ms gives 0.016.
    io.DeltaTime = std::max(1e-4f, static_cast<float>(now - lastTimeMs_) / 1000.0f);
    lastTimeMs_ = now;
    if (receiver_) receiver_->queue().apply(io);
    // Alt and Super are derived from the key state that apply has just updated, so this must
    // follow it; Ctrl and Shift are set by apply from the key entries themselves.
    io.KeyAlt = io.KeysDown[irr::KEY_MENU] || io.KeysDown[irr::KEY_LMENU] || io.KeysDown[irr::KEY_RMENU];
    io.KeySuper = io.KeysDown[irr::KEY_LWIN] || io.KeysDown[irr::KEY_RWIN];
    if (!io.Fonts->IsBuilt()) compileFonts();
    ImGui::NewFrame();
  }

  void drawAll() override {
    ImGui::SetCurrentContext(context_);
    ImGui::Render();
    renderer_.render(ImGui::GetDrawData());
  }

  bool compileFonts() override {
    ImGui::SetCurrentContext(context_);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The old texture goes and the name is zeroed before anything can fail, so a false return does
    // not leave the atlas id naming a deleted texture.
    fontGl_.reset();
    fontTexture_.glTexture = 0;
    // Baked anti-aliased lines need bilinear sampling of the atlas; the
    // renderer samples it nearest (sharp glyphs), so lines are drawn as
    // feathered geometry instead.
    atlas->Flags |= ImFontAtlasFlags_NoBakedLines;
    if (!atlas->IsBuilt() && !buildFontAtlas(*atlas, maxSide_).built()) return false;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    if (!pixels || !fontGl_.create(width, height)) return false;
    fontGl_.upload(pixels, height);
    fontTexture_.glTexture = fontGl_.name();
    atlas->SetTexID(static_cast<ImTextureID>(&fontTexture_));
    atlas->ClearTexData();  // the pixels live in the texture now
    return true;
  }

  bool replaceFontAtlas(FontAtlasPtr atlas) override {
    if (!atlas || !atlas->IsBuilt() || !atlas->TexPixelsAlpha8) return false;
    if (pendingGl_.width() != atlas->TexWidth || pendingGl_.height() != atlas->TexHeight) {
      pendingGl_.reset();
      if (!prepareFontAtlasTexture(atlas->TexWidth, atlas->TexHeight)) return false;
    }
    pendingAtlas_ = std::move(atlas);
    return true;
  }

  bool prepareFontAtlasTexture(int width, int height) override {
    if (pendingAtlas_) return false;  // one replacement at a time
    AtlasTexture texture;
    if (!texture.create(width, height)) return false;
    pendingGl_ = std::move(texture);
    return true;
  }

  bool continueFontAtlasReplace() override {
    if (!pendingAtlas_) return false;
    // Alpha8 takes one byte a pixel, so a 4096-wide atlas sends 2097152 / 4096 = 512 rows per
    // call; the outer max keeps at least one row moving whatever the width.
    const int rows = std::max(1, kUploadBandBytes / std::max(1, pendingGl_.width()));
    if (!pendingGl_.upload(pendingAtlas_->TexPixelsAlpha8, rows)) return false;
    ImGui::SetCurrentContext(context_);
    fontGl_ = std::move(pendingGl_);
    fontTexture_.glTexture = fontGl_.name();
    pendingAtlas_->SetTexID(static_cast<ImTextureID>(&fontTexture_));
    pendingAtlas_->ClearTexData();
    // The context made its first atlas itself and frees whichever it holds
    // when it is destroyed.
    FontAtlasPtr previous(ImGui::GetIO().Fonts);
    // The release empties pendingAtlas_, so later calls return false until another replacement
    // starts. The context now holds the new atlas, and previous frees the old one as the scope
    // ends.
    ImGui::GetIO().Fonts = pendingAtlas_.release();
    return true;
  }

  int maxFontAtlasSide() const override { return maxSide_; }

  IGUITexture* createTexture(irr::video::ITexture* texture) override {
    textures_.push_back(IGUITexture{texture});
    return &textures_.back();
  }
  void updateTexture(IGUITexture* guiTexture, irr::video::ITexture* texture) override {
    if (guiTexture) guiTexture->engineTexture = texture;
  }
  void deleteTexture(IGUITexture* guiTexture) override {
    // Matching is by address, so a null or unknown pointer removes nothing, and the list leaves
    // the other entries where they are.
    textures_.remove_if([guiTexture](const IGUITexture& t) { return &t == guiTexture; });
  }

  void setSettings(const SIMGUISettings& settings) override {
    settings_ = settings;
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDrawCursor = settings.guiDrawsMouseCursor;
    if (auto* cursor = device_->getCursorControl()) cursor->setVisible(settings.systemCursorVisible);
  }
  SIMGUISettings getSettings() const override { return settings_; }

  void frameShown(double shownAt) override { swapGuard_.frameShown(*context_, shownAt); }
  PressVerdict judgePress(float x, float y, double pressedAt) override {
    return swapGuard_.judgePress(x, y, pressedAt);
  }
  const SwapGuard* swapGuard() const override { return &swapGuard_; }

  bool wantsMouse() const override { return io_->WantCaptureMouse; }
  bool wantsKeyboard() const override { return io_->WantCaptureKeyboard; }

  bool windowAt(float x, float y) const override {
    return !context_->OpenPopupStack.empty() || windowAtPoint(*context_, ImVec2(x, y)) != nullptr;
  }

 private:
  irr::IrrlichtDevice* device_;
  irr::video::IVideoDriver* driver_;
  CIMGUIEventReceiver* receiver_;
  SwapGuard swapGuard_;
  DrawDataRenderer renderer_;
  ImGuiContext* context_ = nullptr;
  ImGuiIO* io_ = nullptr;
  IGUITexture fontTexture_;  // the atlas's ImTextureID
  AtlasTexture fontGl_;
  FontAtlasPtr pendingAtlas_;  // being uploaded into pendingGl_
  AtlasTexture pendingGl_;
  int maxSide_ = maxTextureSide();
  std::list<IGUITexture> textures_;  // stable addresses: ImGui keeps them as ids
  SIMGUISettings settings_;
  std::string clipboard_;
  irr::u32 lastTimeMs_ = 0;
};

}  // namespace

std::unique_ptr<IIMGUIHandle> createIMGUI(irr::IrrlichtDevice* device, CIMGUIEventReceiver* receiver) {
  // The constructor uses the driver and the timer without checking them. A null receiver is
  // accepted: startGUI then applies no input.
  if (!device || !device->getVideoDriver() || !device->getTimer()) return nullptr;
  return std::make_unique<CIMGUIHandle>(device, receiver);
}

}  // namespace irrimgui
