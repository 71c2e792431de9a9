#pragma once
// What the current OpenGL context offers: its version and its extensions.
// Both need a current context.

namespace norg::robot_platforms::tarnwell::gui::obj {

bool glHasExtension(const char* name);
bool glVersionAtLeast(int major, int minor);

}  // namespace norg::robot_platforms::tarnwell::gui::obj
