#pragma once
// The GUI's font atlas as an OpenGL texture of our own, one alpha byte a
// texel (a quarter of the RGBA the engine's textures would take; the GUI's
// material modulates the vertex colour by it), filled a band of rows at a
// time so that a large atlas goes up over several frames instead of holding
// one. The engine cannot do that: it sends a texture whole, and twice when
// it is filled through lock().
//
// Every call needs the engine's GL context current (the UI thread). The
// texture bindings and pixel-store settings the engine relies on are left
// as they were.

namespace irrimgui {

class AtlasTexture {
 public:
  AtlasTexture() = default;
  ~AtlasTexture() { reset(); }
  AtlasTexture(AtlasTexture&& other) noexcept { *this = static_cast<AtlasTexture&&>(other); }
  AtlasTexture& operator=(AtlasTexture&& other) noexcept;
  AtlasTexture(const AtlasTexture&) = delete;
  AtlasTexture& operator=(const AtlasTexture&) = delete;

  // A texture of width x height, no texels sent yet; false (and none made)
  // when the GL refuses it (too large, out of memory).
  bool create(int width, int height);
  // Sends the next rows of pixels (width bytes a row, the whole atlas), at
  // most maxRows of them; true once every row is in.
  bool upload(const unsigned char* pixels, int maxRows);
  bool complete() const { return name_ != 0 && nextRow_ >= height_; }
  void reset();

  unsigned name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  unsigned name_ = 0;
  int width_ = 0, height_ = 0, nextRow_ = 0;
};

// The largest texture side of the current GL context.
int maxTextureSide();

}  // namespace irrimgui
