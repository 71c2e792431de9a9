#include "gui/windows/InfoOverlayWindow.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/Theme.h"
#include "gui/recorder/DataRecorder.h"
#include "gui/windows/ConnectFailureText.h"
#include "gui/windows/ConnectionRules.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/FloatFormat.h"
#include "i18n/Translator.h"
#include "remote/provider/DataProvider.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

using qz::varnelcore::tools::remote::ServerEndpoint;

constexpr float kWidth = 400, kHeight = 200;
constexpr float kMargin = 5, kBackgroundAlpha = 0.6f;
constexpr auto kRefreshInterval = std::chrono::milliseconds(100);
constexpr double kRadToDeg = 180.0 / 3.141592653589793;
const ImVec4 kOrange(1.0f, 0.498f, 0.153f, 1.0f);
const ImVec4 kDarkRed(0.533f, 0.0f, 0.082f, 1.0f);
// Icon font glyphs (UTF-8): camera/play, record, warning.
constexpr const char* kGlyphCamera = "\xef\x81\x8b ";
constexpr const char* kGlyphRecord = "\xef\xa3\x99";
constexpr const char* kGlyphBit17 = "\xee\x92\xb0";

constexpr Texts text{kInfoOverlayNamespace};

ImVec4 rgba(std::uint32_t argb) {
  auto byte = [argb](int shift) { return float((argb >> shift) & 0xffu) / 255.0f; };
  return ImVec4(byte(16), byte(8), byte(0), byte(24));
}

// The overlay's translucent backing: light under dark text, dark under light
// text, so the lines stay readable over map points of any colour.
ImVec4 backingFor(std::uint32_t textArgb) {
  const ImVec4 t = rgba(textArgb);
  const float luminance = 0.299f * t.x + 0.587f * t.y + 0.114f * t.z;
  return luminance < 0.5f ? ImVec4(0.94f, 0.94f, 0.94f, 1.0f) : ImVec4(0.06f, 0.06f, 0.06f, 1.0f);
}

constexpr std::size_t kLineLimit = 255;

// The widest values the pose lines are sized for, so that the overlay keeps
// its width while the device moves: positions within a kilometre of the
// origin, angles within a half turn.
constexpr const char* kWidestPosition = "-000.0000";
constexpr const char* kWidestAngle = "-000.0";

// Each label with its value; the fields that do not fit the line's limit are
// cut, and the line ends there.
OverlayLine formatLine(std::initializer_list<std::pair<const char*, double>> parts, int decimals,
                       const char* widest) {
  OverlayLine line;
  std::size_t used = 0;
  for (const auto& [label, value] : parts) {
    LabelledValue field{label, i18n::fixedDecimals(value, decimals), widest};
    const std::size_t gap = line.empty() ? 0 : 1;
    const std::size_t room = kLineLimit - used - gap;
    const std::size_t size = field.label.size() + field.value.size();
    if (size > room) {
      if (room > field.label.size())
        line.push_back({field.label, field.value.substr(0, room - field.label.size()), widest});
      break;
    }
    used += gap + size;
    line.push_back(std::move(field));
  }
  return line;
}

// The status flags that show a badge, in the row's order, each with its
// text's key (the last one a glyph, the same in every language).
struct Badge {
  std::uint32_t bit;
  const char* key;
  bool translated;
};
constexpr Badge kBadges[] = {
    {1u << 0, "Loc Mode", true}, {1u << 2, "LC Disabled", true}, {1u << 16, "Lost", true}, {1u << 17, kGlyphBit17, false}};

constexpr std::uint32_t everyBadge() {
  std::uint32_t flags = 0;
  for (const Badge& b : kBadges) flags |= b.bit;
  return flags;
}

// The width of these badges side by side, each a button of default size.
float badgeRowWidth(const std::vector<std::string>& badges) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float width = 0;
  for (const std::string& badge : badges)
    width += (width > 0 ? style.ItemSpacing.x : 0.0f) + ImGui::CalcTextSize(badge.c_str()).x + 2 * style.FramePadding.x;
  return width;
}

}  // namespace

std::string overlayLineText(const OverlayLine& line) {
  std::string text;
  for (const LabelledValue& field : line) text += (text.empty() ? "" : " ") + field.text();
  return text;
}

std::map<int, OverlayLine> overlayPoseLines(const double pose[6]) {
  return {{-2, formatLine({{"X:", pose[0]}, {"Y:", pose[1]}, {"Z:", pose[2]}}, 4, kWidestPosition)},
          {-1, formatLine({{"Roll ", pose[5] * kRadToDeg}, {"Pitch ", pose[4] * kRadToDeg}, {"Yaw ", pose[3] * kRadToDeg}},
                          1, kWidestAngle)}};
}

std::string overlayStatusText(bool connected, const std::optional<std::vector<ServerEndpoint>>& endpoints) {
  if (!connected) return text("Not Connected");
  return endpoints ? displayHost(*endpoints) : std::string();
}

std::vector<std::string> overlayBadges(std::uint32_t flags) {
  std::vector<std::string> badges;
  for (const Badge& b : kBadges)
    if (flags & b.bit) badges.push_back(b.translated ? text(b.key) : std::string(b.key));
  return badges;
}

InfoOverlayWindow::InfoOverlayWindow(std::shared_ptr<RemoteClient> client, Controller* controller,
                                     DataProvider* provider, const RenderingOptions* options)
    : client_(std::move(client)), controller_(controller), provider_(provider), options_(options) {}

void InfoOverlayWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(kWidth, kHeight);
  setTitle("Overlay info");
}

void InfoOverlayWindow::refresh(std::chrono::steady_clock::time_point now) {
  DataBlob& d = *data_;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - d.lastRefresh) <= kRefreshInterval) return;
  // Green with an address only once the connect has finished: while the
  // device's first answer is awaited the controller reads connected already.
  const bool connecting = controller_ && controller_->isConnecting();
  d.connected = !connecting && controller_ && controller_->isConnected();
  d.statusText = connecting ? i18n::tr("Connecting", kConnectionNamespace)
                            : overlayStatusText(d.connected, d.connected ? controller_->getConnectedEndpoints()
                                                                         : std::nullopt);
  double pose[6] = {0, 0, 0, 0, 0, 0};
  if (provider_) provider_->getCurrentPose(pose);
  for (auto& [key, line] : overlayPoseLines(pose)) d.lines[key] = line;
  d.lastRefresh = now;
}

bool InfoOverlayWindow::recording() const {
  auto* recorder = client_ ? client_->getRecorder() : nullptr;
  return recorder && recorder->isRecording();
}

void InfoOverlayWindow::render() {
  if (!visible_) return;
  refresh(std::chrono::steady_clock::now());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + kMargin, viewport->WorkPos.y + kMargin), ImGuiCond_Always,
                          ImVec2(0, 0));
  ImGui::SetNextWindowBgAlpha(kBackgroundAlpha);
  const RenderingOptions* o = options_;
  ImGui::PushStyleColor(ImGuiCol_WindowBg,
                        backingFor(o ? (o->mapDisplayMode == 1 ? o->currentTheme : o->selectedTheme).overlayText
                                     : RenderingOptions().selectedTheme.overlayText));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing;
  const bool open = ImGui::Begin(title_.c_str(), nullptr, kFlags);
  ImGui::PopStyleColor();
  // The windows' first places keep clear of the overlay.
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  if (owner_) owner_->setOverlayRect({pos.x, pos.y, pos.x + size.x, pos.y + size.y});
  if (open) onRenderContent();
  ImGui::End();
}

void InfoOverlayWindow::onRenderContent() {
  static const RenderingOptions kDefaults;
  const RenderingOptions& options = options_ ? *options_ : kDefaults;
  const bool map2d = options.mapDisplayMode == 1;
  const auto& theme = map2d ? options.currentTheme : options.selectedTheme;
  const DataBlob& d = *data_;

  // In the room of the widest state, so that the marks beside it keep their
  // places and the overlay its width through a connect.
  std::string widestStatus = kWidestHost;
  for (const std::string& s : {text("Not Connected"), i18n::tr("Connecting", kConnectionNamespace)})
    if (textWidth(s) > textWidth(widestStatus)) widestStatus = s;
  ImGui::PushStyleColor(ImGuiCol_Text, rgba(d.connected ? theme.overlayConnected : theme.overlayDisconnected));
  steadyText(d.statusText, "status", widestStatus);
  ImGui::PopStyleColor();
  if (map2d) {
    ImGui::SameLine();
    ImGui::TextColored(kOrange, "[2D] ");
  }
  if (controller_ && controller_->isRawDataSubscribed()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, kOrange);
    ImGui::TextUnformatted(kGlyphCamera);
    ImGui::PopStyleColor();
  }
  if (recording()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, kDarkRed);
    ImGui::TextUnformatted(kGlyphRecord);
    ImGui::PopStyleColor();
  }
  ImGui::Separator();
  ImGui::PushStyleColor(ImGuiCol_Text, rgba(theme.overlayText));
  // Each number in a field that keeps its widest width: the overlay keeps
  // its size while the pose changes.
  for (const auto& [key, line] : d.lines) labelledValues(line, ("pose line " + std::to_string(key)).c_str());
  ImGui::PopStyleColor();

  // The overlay takes no input: the buttons only show state. The flags are
  // the device's last word, kept after it went: without a connection they
  // describe no device, so no badge shows.
  const std::uint32_t flags = d.connected && provider_ ? provider_->getSlamStatusFlags() : 0;
  const float rowStart = ImGui::GetCursorPosX();
  bool first = true;
  for (const std::string& badge : overlayBadges(flags)) {
    if (!first) ImGui::SameLine();
    first = false;
    ImGui::Button(badge.c_str());
    probeLastItem(id(), badge.c_str());
  }
  // The row keeps the room of every badge at once from the first frame, so
  // the overlay keeps its rectangle while the device's flags come and go.
  if (!first) ImGui::SameLine(0.0f, 0.0f);
  const float rest = rowStart + badgeRowWidth(overlayBadges(everyBadge())) - ImGui::GetCursorPosX();
  ImGui::Dummy(ImVec2(std::max(rest, 0.0f), ImGui::GetFrameHeight()));
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui
