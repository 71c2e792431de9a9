#pragma once
// Turns the engine's input events into queued GUI input (see InputQueue).

#include "gui/imgui_binding/InputQueue.h"

namespace irr {
struct SEvent;
}

namespace irrimgui {

class CIMGUIEventReceiver {
 public:
  // Queues mouse, key and character input. Always false: the caller decides
  // whether the GUI consumed the event (IIMGUIHandle::wantsMouse...).
  bool OnEvent(const irr::SEvent& event);

  InputQueue& queue() { return queue_; }

 private:
  InputQueue queue_;
};

// The engine key codes for Dear ImGui's key map (ImGuiKey_Tab ... ImGuiKey_Z).
void fillKeyMap(int* keyMap, int count);

}  // namespace irrimgui
