#pragma once
// Which of the GUI's windows a point lies on, as the last frame drew them:
// the test of Dear ImGui's own hovered-window search (which runs only as a
// frame begins, for the pointer of that frame), for any point and between
// two frames.

struct ImGuiContext;
struct ImGuiWindow;
struct ImVec2;

namespace irrimgui {

// The front-most window drawn in the last frame that takes the mouse at p
// (a child window itself, not its parent); null where none does.
const ImGuiWindow* windowAtPoint(const ImGuiContext& g, const ImVec2& p);

}  // namespace irrimgui
