/*
 * Turns input events into queued entries and replays them into ImGuiIO, as many per frame as ImGui
 * can tell apart. The apply method works from the front and removes an entry only once it has been
 * handled, so a return partway leaves the blocking entry first in line for the next frame.
 */
#include "gui/imgui_binding/InputQueue.h"

#include <bitset>

#include <imgui.h>

namespace irrimgui {

void InputQueue::mouseMove(float x, float y) {
  Entry e{Kind::Move};
  e.x = x;
  e.y = y;
  entries_.push_back(e);
}

void InputQueue::mouseButton(int button, bool down) {
  if (button < 0 || button >= kMouseButtons) return;
  Entry e{Kind::Button};
  e.code = button;
  e.down = down;
  entries_.push_back(e);
}

void InputQueue::wheel(float delta) {
  Entry e{Kind::Wheel};
  e.x = delta;
  entries_.push_back(e);
}

void InputQueue::key(int keyCode, bool down, bool ctrl, bool shift) {
  if (keyCode < 0 || keyCode >= kKeys) return;
  Entry e{Kind::Key};
  e.code = keyCode;
  e.down = down;
  e.ctrl = ctrl;
  e.shift = shift;
  entries_.push_back(e);
}

void InputQueue::character(std::uint32_t codepoint) {
  if (codepoint == 0) return;
  Entry e{Kind::Char};
  e.ch = codepoint;
  entries_.push_back(e);
}

void InputQueue::apply(ImGuiIO& io) {
  std::bitset<kMouseButtons> buttonsChanged;
  std::bitset<kKeys> keysChanged;
  while (!entries_.empty()) {
    const Entry& e = entries_.front();
    switch (e.kind) {
      case Kind::Move:
        if (buttonsChanged.any()) return;  // let the click happen where it was made
        io.MousePos = ImVec2(e.x, e.y);
        break;
      case Kind::Button:
        if (io.MouseDown[e.code] != e.down) {
          // With press, release, press queued at once, the first call applies the press and
          // returns here at the release; the next two calls apply one change each.
          if (buttonsChanged[e.code]) return;
          buttonsChanged[e.code] = true;
          io.MouseDown[e.code] = e.down;
        }
        break;
      case Kind::Wheel:
        io.MouseWheel += e.x;
        break;
      case Kind::Key:
        if (io.KeysDown[e.code] != e.down) {
          if (keysChanged[e.code]) return;
          keysChanged[e.code] = true;
          io.KeysDown[e.code] = e.down;
        }
        // The modifiers are taken even when the key's state is unchanged, as with an auto-repeated
        // key down.
        io.KeyCtrl = e.ctrl;
        io.KeyShift = e.shift;
        break;
      case Kind::Char:
        io.AddInputCharacter(e.ch);
        break;
    }
    entries_.pop_front();
  }
}

}  // namespace irrimgui
