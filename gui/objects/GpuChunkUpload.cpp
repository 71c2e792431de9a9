/*
 * Creates a fixed-size vertex buffer with undefined contents and leaves it bound; 0 means no
 * buffer name was obtained.
 */
#include "gui/objects/GpuChunkUpload.h"

// Must precede the OpenGL headers, which otherwise leave glGenBuffers undeclared.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace norg::robot_platforms::tarnwell::gui::obj {

unsigned makeChunkBuffer() {
  unsigned buffer = 0;
  glGenBuffers(1, &buffer);
  if (!buffer) return 0;
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gpu_chunks::kChunkBytes), nullptr, GL_STATIC_DRAW);
  return buffer;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
