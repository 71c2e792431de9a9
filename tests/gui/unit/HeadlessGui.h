#pragma once
// A GUI context without a window or renderer: enough to run frames, build
// draw lists and inspect windows.

#include <imgui.h>

class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 display = ImVec2(1200, 900)) : ctx_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessGui() { ImGui::DestroyContext(ctx_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  template <typename Draw>
  void frame(Draw&& draw) {
    ImGui::GetIO().DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }

  // A click as a user makes it: the pointer arrives in one frame, the button
  // goes down in the next and up in the one after; `frame` runs each frame.
  template <typename Frame>
  static void click(ImVec2 at, Frame&& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }

 private:
  ImGuiContext* ctx_;
};
