#pragma once
// Draws Dear ImGui's draw data through the engine's video driver: 2D triangle
// lists with 16-bit indices, one draw call per command, clipped with the GL
// scissor test (the engine has no clip rectangle for vertex lists).

#include <vector>

#include <S3DVertex.h>

struct ImDrawData;

namespace irr::video {
class ITexture;
class IVideoDriver;
}  // namespace irr::video

namespace irrimgui {

struct IGUITexture;

class DrawDataRenderer {
 public:
  explicit DrawDataRenderer(irr::video::IVideoDriver* driver) : driver_(driver) {}
  ~DrawDataRenderer() { release(); }
  // Gives the engine its texture back; call while the driver lives.
  void release();
  DrawDataRenderer(const DrawDataRenderer&) = delete;
  DrawDataRenderer& operator=(const DrawDataRenderer&) = delete;
  void render(const ImDrawData* data);

 private:
  // Sets the GUI material for a command's texture; a GL texture of our own
  // is bound over the stand-in the engine's material names.
  void useTexture(const IGUITexture* texture);

  irr::video::IVideoDriver* driver_;
  // A 1 x 1 engine texture that makes the engine set up textured drawing
  // when the texture to draw is one of ours, which it cannot name.
  irr::video::ITexture* standIn_ = nullptr;
  bool ownBound_ = false;  // one of ours is bound where the engine thinks standIn_ is
  std::vector<irr::video::S3DVertex> vertices_;  // reused between frames
};

}  // namespace irrimgui
