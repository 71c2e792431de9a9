#pragma once
// Input transitions collected between two GUI frames and handed to Dear ImGui
// at the start of the next one.
//
// Dear ImGui 1.86 reads button and key state (MouseDown, KeysDown) once per
// frame, so a press and a release that arrive within one frame would cancel
// out and the click would be lost. The queue therefore applies at most one
// transition per button or key per frame and keeps the rest, in order, for the
// following frames. A mouse move queued after a button transition also waits,
// so the click lands where the button changed.

#include <cstdint>
#include <deque>

struct ImGuiIO;

namespace irrimgui {

class InputQueue {
 public:
  static constexpr int kMouseButtons = 5;
  static constexpr int kKeys = 512;

  void mouseMove(float x, float y);
  void mouseButton(int button, bool down);  // 0 left, 1 right, 2 middle
  void wheel(float delta);
  // keyCode < kKeys; ctrl and shift as the platform reports them with the key.
  void key(int keyCode, bool down, bool ctrl, bool shift);
  void character(std::uint32_t codepoint);

  // Applies the queued entries in order until a second transition of the same
  // button or key (or a move after a button change) would have to happen in
  // this frame; those stay queued. Out-of-range codes are dropped.
  void apply(ImGuiIO& io);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  enum class Kind : std::uint8_t { Move, Button, Wheel, Key, Char };
  struct Entry {
    Kind kind;
    bool down = false;
    bool ctrl = false;
    bool shift = false;
    int code = 0;
    float x = 0, y = 0;
    std::uint32_t ch = 0;
  };
  std::deque<Entry> entries_;
};

}  // namespace irrimgui
