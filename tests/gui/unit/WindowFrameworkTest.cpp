// The window framework in a headless GUI context: visibility, show and close
// hooks, geometry, titles that follow the locale, and detaching.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <utility>

#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/unit/HeadlessGui.h"

using namespace norg::robot_platforms::tarnwell::gui::ui;

namespace {

class CountingWindow : public UIWindow {
 public:
  void onShow() override { ++shows; }
  void onClose() override { ++closes; }
  void onRenderContent() override {
    ++contents;
    ImGui::TextUnformatted("content line");
  }
  void onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) override {
    ++attaches;
    setTitle(("Title " + std::to_string(locale)).c_str());
  }
  void onDetach() override {
    ++detaches;
    if (removeSelfOnDetach && owner()) owner()->removeWindow(self.lock());
  }
  void onLocaleChanged() override { setTitle(("Title " + std::to_string(++locale)).c_str()); }

  int shows = 0, closes = 0, contents = 0, attaches = 0, detaches = 0, locale = 0;
  bool removeSelfOnDetach = false;
  std::weak_ptr<UIWindow> self;
};

ImGuiWindow* guiWindowOf(const UIWindow& w) { return ImGui::FindWindowByName(w.title().c_str()); }

}  // namespace

TEST(UIWindow, NeverVisibleMakesNoGuiCall) {
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  auto w = std::make_shared<CountingWindow>();
  container.addWindow(w);
  EXPECT_EQ(w->attaches, 1);
  EXPECT_EQ(w->owner(), &container);
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(guiWindowOf(*w), nullptr);
  EXPECT_EQ(w->shows, 0);
  EXPECT_EQ(w->contents, 0);
}

TEST(UIWindow, CloseButtonRunsOnCloseOnceAndReArmsOnShow) {
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  auto w = std::make_shared<CountingWindow>();
  container.addWindow(w);
  w->setPosition(10, 20);
  w->setSize(0, 0);
  w->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(w->shows, 1);
  EXPECT_EQ(w->contents, 2);
  ImGuiWindow* gw = guiWindowOf(*w);
  ASSERT_NE(gw, nullptr);
  EXPECT_FLOAT_EQ(gw->Pos.x, 10);
  EXPECT_FLOAT_EQ(gw->Pos.y, 20);
  EXPECT_GT(gw->Size.x, 0);  // size (0, 0) fits the content

  // setVisible(false) and back: neither hook runs.
  w->setVisible(false);
  gui.frame([&] { container.renderAll(); });
  w->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(w->shows, 1);
  EXPECT_EQ(w->closes, 0);

  // A close through the window's close button: the GUI clears the open flag
  // during Begin. Emulate it by clearing visibility from inside the content.
  struct Closer : CountingWindow {
    void onRenderContent() override {
      CountingWindow::onRenderContent();
      if (closeNow) visible_ = false;
    }
    bool closeNow = false;
  };
  auto c = std::make_shared<Closer>();
  container.addWindow(c);
  c->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  c->closeNow = true;
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(c->closes, 1);
  EXPECT_FALSE(c->isShown());
  c->closeNow = false;
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(c->closes, 1);
  c->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  EXPECT_EQ(c->shows, 2);
}

TEST(UIWindow, SameTitleTwoWindowsAndCentring) {
  HeadlessGui gui(ImVec2(1000, 800));
  UIContainer container(nullptr, nullptr);
  auto a = std::make_shared<CountingWindow>();
  auto b = std::make_shared<CountingWindow>();
  container.addWindow(a);
  container.addWindow(b);
  EXPECT_NE(a->title(), b->title());
  EXPECT_EQ(a->title().substr(0, a->title().find("###")), b->title().substr(0, b->title().find("###")));
  a->setSize(200, 100);
  a->centerOnScreen();
  a->setVisible(true);
  b->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  ASSERT_NE(guiWindowOf(*a), nullptr);
  ASSERT_NE(guiWindowOf(*b), nullptr);
  EXPECT_NE(guiWindowOf(*a), guiWindowOf(*b));
  EXPECT_FLOAT_EQ(guiWindowOf(*a)->Pos.x, 400);
  EXPECT_FLOAT_EQ(guiWindowOf(*a)->Pos.y, 350);
  EXPECT_TRUE(a->isCentred());
}

TEST(UIWindow, LocaleChangeRetitlesWithoutMovingTheWindow) {
  auto dir = std::filesystem::temp_directory_path() / ("varnel-win-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "en-US");
  std::filesystem::create_directories(dir / "de-DE");
  i18n::TranslatorOptions opts;
  opts.localesDir = dir.string() + "/";
  auto translator = std::make_shared<i18n::Translator>(opts);
  translator->loadLocales();
  i18n::setTranslator(translator);
  {
    HeadlessGui gui;
    UIContainer container(nullptr, nullptr);
    auto w = std::make_shared<CountingWindow>();
    EXPECT_EQ(translator->listenerCount(), 1u);
    container.addWindow(w);
    w->setPosition(30, 40);
    w->setVisible(true);
    gui.frame([&] { container.renderAll(); });
    ImGuiWindow* before = guiWindowOf(*w);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(translator->setLocale("de-DE"));
    EXPECT_EQ(w->title().rfind("Title 1###", 0), 0u);
    gui.frame([&] { container.renderAll(); });
    EXPECT_EQ(guiWindowOf(*w), before);  // same id after "###"
    EXPECT_FLOAT_EQ(before->Pos.x, 30);
  }
  EXPECT_EQ(translator->listenerCount(), 0u);  // destroyed windows unregister
  i18n::setTranslator(nullptr);
  std::filesystem::remove_all(dir);
}

TEST(UIContainer, RemoveAllToleratesWindowsRemovingThemselves) {
  auto container = std::make_unique<UIContainer>(nullptr, nullptr);
  std::vector<std::shared_ptr<CountingWindow>> ws;
  for (int i = 0; i < 3; ++i) {
    auto w = std::make_shared<CountingWindow>();
    w->self = w;
    w->removeSelfOnDetach = i == 1;
    container->addWindow(w);
    ws.push_back(w);
  }
  container->removeAll();
  for (const auto& w : ws) {
    EXPECT_EQ(w->detaches, 1);
    EXPECT_EQ(w->owner(), nullptr);
  }
  EXPECT_TRUE(container->windows().empty());

  // removeWindow erases and detaches; a window not listed changes nothing.
  auto w = std::make_shared<CountingWindow>();
  container->addWindow(w);
  container->addWindow(ws[0]);
  container->removeWindow(ws[1]);
  EXPECT_EQ(container->windows().size(), 2u);
  container->removeWindow(w);
  EXPECT_EQ(container->windows().size(), 1u);
  EXPECT_EQ(w->detaches, 1);
  // The destructor detaches what is left.
  container.reset();
  EXPECT_EQ(ws[0]->detaches, 2);
}

TEST(UIPopupWindow, OpenRequestOpensAtTheNextRender) {
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  struct Popup : UIPopupWindow {
    void onRenderContent() override { ++contents; }
    int contents = 0;
  };
  auto p = std::make_shared<Popup>();
  container.addWindow(p);
  // The popup needs a window on the id stack, as the scene's GUI pass has.
  auto pass = [&] {
    ImGui::Begin("host");
    container.renderAll();
    ImGui::End();
  };
  gui.frame(pass);
  EXPECT_EQ(p->contents, 0);
  EXPECT_FALSE(p->isVisible());
  p->openRequested = true;
  gui.frame(pass);
  EXPECT_FALSE(p->openRequested);
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(p->contents, 1);
}

// A window shown while a modal popup is open (a statistics window left open
// when the connection window opens): the GUI library asserts if a window
// begins after the modal in the same frame, so the container renders popups
// after every plain window, whatever their order in it.
TEST(UIContainer, PlainWindowsAddedAfterAModalStillRenderBeforeIt) {
  HeadlessGui gui;
  UIContainer container(nullptr, nullptr);
  struct Modal : UIPopupWindow {
    void render() override {
      if (!ImGui::IsPopupOpen("modal")) ImGui::OpenPopup("modal");
      if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ++contents;
        ImGui::EndPopup();
      }
    }
    int contents = 0;
  };
  auto modal = std::make_shared<Modal>();
  auto plain = std::make_shared<CountingWindow>();
  container.addWindow(modal);
  container.addWindow(plain);
  plain->setVisible(true);
  auto pass = [&] {
    ImGui::Begin("host");
    container.renderAll();
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) gui.frame(pass);
  EXPECT_GE(modal->contents, 2);
  EXPECT_EQ(plain->contents, 3);
}

namespace {

// An auto-sizing window of `lines` text lines with a section of `section`
// more lines after line `header` while `open`; it can scroll to its end.
class SectionWindow : public UIWindow {
 public:
  SectionWindow() { setFlags(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize); }
  void onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) override { setTitle("Sections"); }
  void onRenderContent() override {
    for (int i = 0; i < lines; ++i) {
      ImGui::Text("line %d of the window's content", i);
      if (i == header) headerY = ImGui::GetItemRectMin().y;
      if (i == header && open)
        for (int j = 0; j < section; ++j) ImGui::Text("a line of the section, wider than the rest: %d", j);
    }
    if (scrollToEnd) ImGui::SetScrollY(ImGui::GetScrollMaxY());
    scrollToEnd = false;
  }
  int lines = 40, header = 30, section = 10;
  bool open = true, scrollToEnd = false;
  float headerY = 0;
};

ImVec4 rectOf(const ImGuiWindow* w) { return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}; }
bool operator==(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

}  // namespace

// A window scrolled to its end, higher than the free area: a section closed
// near the end leaves the line above it where it was, after a click in the
// window too.
TEST(UIWindow, ASectionClosedWhileScrolledLeavesWhatIsAboveItWhereItWas) {
  HeadlessGui gui(ImVec2(800, 400));
  UIContainer container(nullptr, nullptr);
  auto w = std::make_shared<SectionWindow>();
  container.addWindow(w);
  w->setPosition(10, 10);
  w->setVisible(true);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) gui.frame([&] { container.renderAll(); });
  };
  frames(5);
  w->scrollToEnd = true;
  frames(3);
  ImGuiWindow* gw = guiWindowOf(*w);
  ASSERT_NE(gw, nullptr);
  ASSERT_GT(gw->Scroll.y, 0);
  const float before = w->headerY;
  // A click on the window's title, then the section closes.
  HeadlessGui::click(ImVec2(gw->Pos.x + 60, gw->Pos.y + 5), [&] { frames(1); });
  w->open = false;
  frames(5);
  EXPECT_EQ(w->headerY, before) << "the line above the closed section moved";
}

// Asked for again while open, after the user moved it: it stays where it
// stands and comes in front of the window opened after it.
TEST(UIWindow, AskedForWhileOpenItComesToTheFrontWhereItStands) {
  HeadlessGui gui(ImVec2(1000, 800));
  UIContainer container(nullptr, nullptr);
  const auto a = std::make_shared<CountingWindow>(), b = std::make_shared<CountingWindow>();
  for (const auto& [w, at] : {std::pair{a, 50.0f}, std::pair{b, 60.0f}}) {
    container.addWindow(w);
    w->setPosition(at, at);
  }
  a->setVisible(true);
  gui.frame([&] { container.renderAll(); });
  b->setVisible(true);
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  ImGui::SetWindowPos(guiWindowOf(*a)->Name, ImVec2(300, 200));  // as a drag leaves it
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  a->setVisible(true);
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  EXPECT_FLOAT_EQ(guiWindowOf(*a)->Pos.x, 300);
  EXPECT_FLOAT_EQ(guiWindowOf(*a)->Pos.y, 200);
  const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows;
  int ia = -1, ib = -1;
  for (int i = 0; i < order.Size; ++i) {
    if (order[i] == guiWindowOf(*a)) ia = i;
    if (order[i] == guiWindowOf(*b)) ib = i;
  }
  EXPECT_GT(ia, ib) << "behind the window opened after it";
}

// Shown again after its content grew while it was hidden: its first visible
// frame already has the size it keeps, with no scroll bar for nothing.
TEST(UIWindow, AWindowShownAgainShowsItsSettledSizeFromItsFirstFrame) {
  HeadlessGui gui(ImVec2(1000, 800));
  UIContainer container(nullptr, nullptr);
  auto w = std::make_shared<SectionWindow>();
  container.addWindow(w);
  w->lines = 5;
  w->header = 2;
  w->open = false;
  w->setPosition(20, 20);
  w->setVisible(true);
  for (int i = 0; i < 5; ++i) gui.frame([&] { container.renderAll(); });
  w->setVisible(false);
  gui.frame([&] { container.renderAll(); });
  w->open = true;
  w->setVisible(true);
  ImVec4 first;
  bool shown = false;
  for (int i = 0; i < 10; ++i) {
    gui.frame([&] { container.renderAll(); });
    const ImGuiWindow* gw = guiWindowOf(*w);
    ASSERT_NE(gw, nullptr);
    if (gw->Hidden) continue;
    if (!shown) first = rectOf(gw);
    shown = true;
    EXPECT_TRUE(rectOf(gw) == first) << "frame " << i << ": " << gw->Size.x << " x " << gw->Size.y;
    EXPECT_FALSE(gw->ScrollbarX || gw->ScrollbarY) << "frame " << i;
  }
  EXPECT_TRUE(shown);
}
