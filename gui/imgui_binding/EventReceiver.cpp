/*
 * Splits each engine event into queue entries, in the order the GUI should see them. Keys are
 * queued under the engine's own codes, the same values fillKeyMap stores for Dear ImGui's keys, so
 * the two must stay in step.
 */
#include "gui/imgui_binding/EventReceiver.h"

#include <IEventReceiver.h>
#include <imgui.h>

namespace irrimgui {

bool CIMGUIEventReceiver::OnEvent(const irr::SEvent& event, bool takePress) {
  using namespace irr;
  if (event.EventType == EET_MOUSE_INPUT_EVENT) {
    const auto& m = event.MouseInput;
    // Every mouse event carries a position; queued first, it puts a click or wheel step after the
    // move to where it happened.
    queue_.mouseMove(static_cast<float>(m.X), static_cast<float>(m.Y));
    switch (m.Event) {
      case EMIE_LMOUSE_PRESSED_DOWN: if (takePress) queue_.mouseButton(0, true); break;
      case EMIE_RMOUSE_PRESSED_DOWN: if (takePress) queue_.mouseButton(1, true); break;
      case EMIE_MMOUSE_PRESSED_DOWN: if (takePress) queue_.mouseButton(2, true); break;
      // Releases ignore takePress, so a button whose press was queued earlier cannot stay held.
      case EMIE_LMOUSE_LEFT_UP: queue_.mouseButton(0, false); break;
      case EMIE_RMOUSE_LEFT_UP: queue_.mouseButton(1, false); break;
      case EMIE_MMOUSE_LEFT_UP: queue_.mouseButton(2, false); break;
      case EMIE_MOUSE_WHEEL: queue_.wheel(m.Wheel); break;
      default: break;
    }
  } else if (event.EventType == EET_KEY_INPUT_EVENT) {
    const auto& k = event.KeyInput;
    // Presses and releases both go in, and a press may add a character after its key. A Char of
    // 0x0d is below 0x20, so it queues the key alone.
    queue_.key(static_cast<int>(k.Key), k.PressedDown, k.Control, k.Shift);
    // Text input: printable characters of key presses, not while Ctrl is held
    // (Ctrl+C and friends arrive as control characters or letters).
    if (k.PressedDown && !k.Control && k.Char >= 0x20 && k.Char != 0x7f)
      queue_.character(static_cast<std::uint32_t>(k.Char));
  }
  return false;
}

// Writes only the slots its table names; the caller must have initialised the others.
void fillKeyMap(int* keyMap, int count) {
  using namespace irr;
  const struct {
    ImGuiKey gui;
    EKEY_CODE engine;
  } kMap[] = {
      {ImGuiKey_Tab, KEY_TAB},        {ImGuiKey_LeftArrow, KEY_LEFT}, {ImGuiKey_RightArrow, KEY_RIGHT},
      {ImGuiKey_UpArrow, KEY_UP},     {ImGuiKey_DownArrow, KEY_DOWN}, {ImGuiKey_PageUp, KEY_PRIOR},
      {ImGuiKey_PageDown, KEY_NEXT},  {ImGuiKey_Home, KEY_HOME},      {ImGuiKey_End, KEY_END},
      {ImGuiKey_Insert, KEY_INSERT},  {ImGuiKey_Delete, KEY_DELETE},  {ImGuiKey_Backspace, KEY_BACK},
      {ImGuiKey_Space, KEY_SPACE},    {ImGuiKey_Enter, KEY_RETURN},   {ImGuiKey_Escape, KEY_ESCAPE},
      {ImGuiKey_KeyPadEnter, KEY_RETURN}, {ImGuiKey_A, KEY_KEY_A},    {ImGuiKey_C, KEY_KEY_C},
      {ImGuiKey_V, KEY_KEY_V},        {ImGuiKey_X, KEY_KEY_X},        {ImGuiKey_Y, KEY_KEY_Y},
      {ImGuiKey_Z, KEY_KEY_Z},
  };
  // Entries outside count are skipped, so a shorter array is not overrun. Enter and keypad Enter
  // both receive KEY_RETURN.
  for (const auto& entry : kMap)
    if (entry.gui >= 0 && entry.gui < count) keyMap[entry.gui] = static_cast<int>(entry.engine);
}

}  // namespace irrimgui
