#pragma once
// Turns the engine's input events into queued GUI input (see InputQueue).

#include "gui/imgui_binding/InputQueue.h"

namespace irr {
struct SEvent;
}

namespace irrimgui {

class CIMGUIEventReceiver {
 public:
  // Queues mouse, key and character input; a button press only where
  // `takePress` (the swap rule's verdict, SwapGuard.h): a press left out
  // keeps the button up for the GUI, and its release is then no change.
  // Always false: the caller decides whether the GUI consumed the event
  // (IIMGUIHandle::wantsMouse...).
  bool OnEvent(const irr::SEvent& event, bool takePress = true);

  InputQueue& queue() { return queue_; }

 private:
  InputQueue queue_;
};

// The engine key codes for Dear ImGui's key map (ImGuiKey_Tab ... ImGuiKey_Z).
void fillKeyMap(int* keyMap, int count);

}  // namespace irrimgui
