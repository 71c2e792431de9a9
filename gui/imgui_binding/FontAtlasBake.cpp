#include "gui/imgui_binding/FontAtlasBake.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include <imgui.h>

namespace irrimgui {

namespace {

constexpr int kBakeNice = 10;  // Linux: a thread's own nice value

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

}  // namespace

void FontAtlasDeleter::operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }

FontAtlasPtr makeFontAtlas() { return FontAtlasPtr(IM_NEW(ImFontAtlas)); }

FontAtlasBake::FontAtlasBake(FontFiles files) {
  files.mainFont = absolutePath(files.mainFont);
  files.iconFont = absolutePath(files.iconFont);
  thread_ = std::thread([this, files = std::move(files)] {
    // Below the UI thread: on a busy machine the first frames come first.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBakeNice);
    FontAtlasPtr atlas = makeFontAtlas();
    // The renderer draws lines as geometry (see IIMGUIHandle::compileFonts).
    atlas->Flags |= ImFontAtlasFlags_NoBakedLines;
    result_.fonts = addFonts(*atlas, files);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    result_.atlas = std::move(atlas);
    done_.store(true, std::memory_order_release);
  });
}

FontAtlasBake::~FontAtlasBake() {
  if (thread_.joinable()) thread_.join();
}

BakedFonts FontAtlasBake::take() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(result_, BakedFonts{});
}

}  // namespace irrimgui
