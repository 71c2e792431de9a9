// The window table's judge of what is drawn over a control, on small GUI
// frames drawn without a window: it must see a band that a child window
// draws over rows (the GUI draws that background into the parent's list),
// a window drawn in front and a control cut by its clip rectangle, and must
// not count what is drawn under a control (a table's row backgrounds, made
// after the cells), a modal's dimming, a toast, or a control scrolled out of
// its view.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/windows/ItemProbe.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/gui/window/DrawnFrame.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using varnel::test::DrawnFrame;

constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

void begin(const char* name, ImVec2 at, ImVec2 size, ImGuiWindowFlags flags = 0) {
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(name, nullptr, kFixed | flags);
}
void button(const char* label) {
  ImGui::Button(label, ImVec2(120, 30));
  ui::probeLastItem("w", label);
}
// The probed "target" button in a window of its own at (100, 100).
void target(ImGuiWindowFlags flags = 0) {
  begin("own", ImVec2(100, 100), ImVec2(300, 300), flags);
  button("target");
}

// The target, then a window of that name drawn over it.
std::function<void()> inFront(const char* name) {
  return [name] {
    target();
    ImGui::End();
    begin(name, ImVec2(150, 110), ImVec2(200, 100));
    ImGui::End();
  };
}

struct Case {
  const char* name;
  std::function<void()> draw;
  DrawnFrame::Over over;
  const char* fault;  // the start of the fault found; empty: none
};

TEST(DrawnFrame, SeesWhatCoversAControlAndNotWhatLiesUnderIt) {
  const ImVec4 opaque(0.2f, 0.2f, 0.2f, 1.0f);
  const Case cases[] = {
      {"nothing over it", [] { target(); ImGui::End(); }, DrawnFrame::Over::AnyWindow, ""},
      {"a band of its own window, as a strip at the view's end",
       [&] {
         target();
         ImGui::SetCursorScreenPos(ImVec2(108, 110));
         ImGui::PushStyleColor(ImGuiCol_ChildBg, opaque);
         ImGui::BeginChild("strip", ImVec2(200, 60));
         ImGui::EndChild();
         ImGui::PopStyleColor();
         ImGui::End();
       },
       DrawnFrame::Over::OwnWindow, "under"},
      {"another window in front", inFront("front"), DrawnFrame::Over::AnyWindow, "under \"front\""},
      {"another window in front, judged for its own window only", inFront("front"), DrawnFrame::Over::OwnWindow, ""},
      {"a toast in front", inFront("##TOAST0"), DrawnFrame::Over::AnyWindow, ""},
      {"cut by its clip rectangle",
       [] {
         begin("own", ImVec2(100, 100), ImVec2(300, 300));
         ImGui::PushClipRect(ImVec2(100, 100), ImVec2(160, 400), true);
         button("target");
         ImGui::PopClipRect();
         ImGui::End();
       },
       DrawnFrame::Over::AnyWindow, "cut"},
      {"a table's rows, their backgrounds made after the cells",
       [&] {
         begin("own", ImVec2(100, 100), ImVec2(300, 300));
         ImGui::PushStyleColor(ImGuiCol_TableRowBg, opaque);
         ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, opaque);
         ImGui::BeginTable("rows", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders);
         for (int row = 0; row < 3; ++row) {
           ImGui::TableNextColumn();
           if (row == 1) button("target");
           else ImGui::TextUnformatted("cell");
           ImGui::TableNextColumn();
           ImGui::TextUnformatted("cell");
         }
         ImGui::EndTable();
         ImGui::PopStyleColor(2);
         ImGui::End();
       },
       DrawnFrame::Over::AnyWindow, ""},
      {"in a modal, over the dimmed windows",
       [] {
         begin("behind", ImVec2(0, 0), ImVec2(600, 600));
         ImGui::End();
         ImGui::OpenPopup("modal");
         ImGui::SetNextWindowPos(ImVec2(100, 100));
         if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
           button("target");
           ImGui::EndPopup();
         }
       },
       DrawnFrame::Over::AnyWindow, ""},
      {"scrolled out of its view",
       [] {
         begin("own", ImVec2(100, 100), ImVec2(300, 120));
         ImGui::Dummy(ImVec2(10, 200));
         button("target");
         ImGui::End();
         begin("front", ImVec2(100, 300), ImVec2(300, 100));
         ImGui::End();
       },
       DrawnFrame::Over::AnyWindow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessGui gui;
    ui::ScopedItemProbe probe;
    for (int frame = 0; frame < 3; ++frame) gui.frame(c.draw);
    std::optional<ui::ProbedItem> item;
    for (const ui::ProbedItem& i : probe->itemsSoFar())
      if (i.label == "target") item = i;
    ASSERT_TRUE(item);
    const std::string fault = DrawnFrame().fault(*item, c.over);
    EXPECT_EQ(fault.substr(0, std::string(c.fault).size()), c.fault) << fault;
    if (std::string(c.fault).empty()) {
      EXPECT_EQ(fault, "");
    }
  }
}

}  // namespace
