#pragma once
// Screenshots of the frame being drawn. The engine's own screenshot reads the
// front buffer, which holds nothing under a virtual X server; this reads the
// back buffer, so it must run after the frame is drawn and before endScene.

#include <string>

namespace qz::varnelcore::tools::remote::gui {

// Writes the current OpenGL back buffer (width x height pixels) to a PNG file
// (see writeImageFile: whole or not at all). False on any failure.
bool writeBackBufferPng(const std::string& path, int width, int height);

}  // namespace qz::varnelcore::tools::remote::gui
