/*
 * Answers capability questions by parsing the strings of the current OpenGL context on each call;
 * a missing string counts as unsupported.
 */
#include "gui/objects/GlCapabilities.h"

#include <cstdio>
#include <cstring>

#include <GL/gl.h>

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

bool glHasExtension(const char* name) {
  const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all) return false;
  const std::size_t len = std::strlen(name);
  // Accepts whole words only: GL_EXT_texture is not found inside GL_EXT_texture3D, because the
  // next character is 3.
  for (const char* p = std::strstr(all, name); p; p = std::strstr(p + 1, name))
    if ((p == all || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0')) return true;
  return false;
}

bool glVersionAtLeast(int major, int minor) {
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!v) return false;
  int ma = 0, mi = 0;
  // "4.6.0" reads as 4 and 6; text before the number makes this fail.
  if (std::sscanf(v, "%d.%d", &ma, &mi) != 2) return false;
  return ma > major || (ma == major && mi >= minor);
}

bool glVertexBuffersUsable(irr::video::IVideoDriver* driver) {
  // The driver type is tested before any OpenGL query.
  return driver && driver->getDriverType() == irr::video::EDT_OPENGL && glVersionAtLeast(1, 5) &&
         (glVersionAtLeast(3, 2) || glHasExtension("GL_ARB_vertex_array_bgra") ||
          glHasExtension("GL_EXT_vertex_array_bgra"));
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
