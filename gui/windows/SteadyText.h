#pragma once
// Texts that change while they are shown (counts, percentages, poses) and
// must move nothing: they never wrap, whatever wrap position the window
// pushes, and each keeps the widest width it has shown in its window, so a
// number that gets shorter leaves its room in place and one that gets longer
// only ever widens its line. Only prose wraps.

#include <string>
#include <vector>

namespace norg::robot_platforms::tarnwell::gui::ui {

// A label followed by the value it names; the label is fixed text, the
// value may change every frame. `widest` is the widest the value can be, so
// that its field takes that room from the first frame on (none: the widest
// shown).
struct LabelledValue {
  std::string label;
  std::string value;
  std::string widest = {};
  std::string text() const { return label + value; }
  bool operator==(const LabelledValue&) const = default;
};

// One unbroken text whose room is the widest it has been under key (an id in
// the current window's id stack), and at least that of `widest` (the widest
// the value can be, so that it takes its room from the first frame on). One
// item: the probe of the last item covers it.
void steadyText(const std::string& text, const char* key, const std::string& widest = {});

// Labels and their values on one line, each value in a steady field (keys
// key + "#" + index) at least as wide as its widest. One item.
void labelledValues(const std::vector<LabelledValue>& fields, const char* key);

// Rows of a label and a value. The values line up in one column after the
// widest label where a value as wide as `widestExpected` fits beside it
// within `room` (from the rows' start to where the window's content ends),
// whatever the values shown; otherwise each value follows its own label
// where it fits there, else it takes the line below its label, indented, so
// that a narrow window (a large display scale) shows every value whole
// without scrolling sideways. Call rowsColumn once with every row, then
// valueRow per row (each one item, for the probe).
float rowsColumn(const std::vector<LabelledValue>& rows, float room, const std::string& widestExpected);
// rowsColumn's answer where each value takes the line below its label.
inline constexpr float kValueBelowLabel = -2.0f;
// The width the rows take in the layout rowsColumn chose for them.
float rowsWidth(const std::vector<LabelledValue>& rows, float column, const std::string& widestExpected);
// Whether text, unwrapped, fits within room.
bool fitsWithin(const std::string& text, float room);
void valueRow(const LabelledValue& row, float column, const char* key, const std::string& widest = {});

// A line that comes and goes (a status that shows for a while): its room is
// kept while it is not shown, so what stands below or beside it never moves.
// Wraps as prose does, or stays on one line (beside a button).
void keptLine(const std::string& text, bool shown, bool wraps = true);

// Ends a block that began at window-local y `top` (the cursor there) and
// must take `height` (and at least `width`) whatever it showed: a text in
// the room of what may come in its place, so that what stands below never
// moves. A block that drew more than that is left as it is.
void keepRoom(float top, float height, float width = 0.0f);

}  // namespace norg::robot_platforms::tarnwell::gui::ui
