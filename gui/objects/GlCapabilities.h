#pragma once
// What the current OpenGL context offers: its version and its extensions.
// All of these need a current context.

namespace irr::video {
class IVideoDriver;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

bool glHasExtension(const char* name);
bool glVersionAtLeast(int major, int minor);

// Whether standard engine vertices can be drawn from GPU vertex buffers:
// the driver is OpenGL (1.5 for buffer objects) and takes the vertices'
// colours, stored B, G, R, A in memory, as BGRA colour arrays without
// conversion. Where not, draws go through the engine from client memory.
bool glVertexBuffersUsable(irr::video::IVideoDriver* driver);

}  // namespace norg::robot_platforms::tarnwell::gui::obj
