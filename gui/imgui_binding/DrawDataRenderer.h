#pragma once
// Draws Dear ImGui's draw data through the engine's video driver: 2D triangle
// lists with 16-bit indices, one draw call per command, clipped with the GL
// scissor test (the engine has no clip rectangle for vertex lists).

#include <vector>

#include <S3DVertex.h>

struct ImDrawData;

namespace irr::video {
class IVideoDriver;
}

namespace irrimgui {

class DrawDataRenderer {
 public:
  explicit DrawDataRenderer(irr::video::IVideoDriver* driver) : driver_(driver) {}
  void render(const ImDrawData* data);

 private:
  irr::video::IVideoDriver* driver_;
  std::vector<irr::video::S3DVertex> vertices_;  // reused between frames
};

}  // namespace irrimgui
