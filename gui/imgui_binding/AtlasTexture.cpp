/*
 * Owns one GL texture name and a count of the rows already sent. create() allocates the storage
 * and sets the count to zero; repeated upload() calls, each given the same whole pixel block,
 * advance it until it reaches the height. Both change GL state only inside a guard that restores
 * it on every return path.
 */
#include "gui/imgui_binding/AtlasTexture.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <GL/gl.h>

namespace irrimgui {

namespace {

// Restores what the uploads change: the texture binding and the unpack
// alignment (the engine's textures are sent with its own).
class SavedTextureState {
 public:
  // The binding is server state and the unpack settings are client state, which GL keeps on two
  // separate stacks.
  SavedTextureState() {
    glPushAttrib(GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  }
  ~SavedTextureState() {
    glPopClientAttrib();
    glPopAttrib();
  }
  SavedTextureState(const SavedTextureState&) = delete;
  SavedTextureState& operator=(const SavedTextureState&) = delete;
};

// Drains old errors so that create() judges only its own calls. The limit ends the loop if
// glGetError keeps reporting one, as it can without a current context.
void clearGlErrors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

AtlasTexture& AtlasTexture::operator=(AtlasTexture&& other) noexcept {
  if (this != &other) {
    reset();
    // Zeroing the source's name keeps its destructor from deleting the texture moved here.
    name_ = std::exchange(other.name_, 0u);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    nextRow_ = std::exchange(other.nextRow_, 0);
  }
  return *this;
}

bool AtlasTexture::create(int width, int height) {
  reset();
  // maxTextureSide() gives 0 when the query fails, and then every size is refused.
  if (width <= 0 || height <= 0 || width > maxTextureSide() || height > maxTextureSide()) return false;
  const SavedTextureState saved;
  clearGlErrors();
  GLuint name = 0;
  glGenTextures(1, &name);
  if (!name) return false;
  glBindTexture(GL_TEXTURE_2D, name);
  // Sampled texel for pixel (see DrawDataRenderer): no filtering, no mip maps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return false;
  }
  name_ = name;
  width_ = width;
  height_ = height;
  nextRow_ = 0;
  return true;
}

bool AtlasTexture::upload(const unsigned char* pixels, int maxRows) {
  if (!name_ || !pixels) return false;
  // At least one row goes up even for a maxRows of 0, so repeated calls finish. With height 100,
  // 96 rows sent and maxRows 32, the last call sends 4.
  const int rows = std::min(std::max(maxRows, 1), height_ - nextRow_);
  if (rows > 0) {
    const SavedTextureState saved;
    glBindTexture(GL_TEXTURE_2D, name_);
    // Rows are packed without padding; at GL's default alignment of 4, a width of 510 would be
    // read as 512 bytes a row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, nextRow_, width_, rows, GL_ALPHA, GL_UNSIGNED_BYTE,
                    pixels + static_cast<std::size_t>(nextRow_) * static_cast<std::size_t>(width_));
    nextRow_ += rows;
  }
  return complete();
}

void AtlasTexture::reset() {
  if (name_) {
    const GLuint name = name_;
    glDeleteTextures(1, &name);
  }
  name_ = 0;
  width_ = height_ = nextRow_ = 0;
}

int maxTextureSide() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  return side > 0 ? side : 0;
}

}  // namespace irrimgui
