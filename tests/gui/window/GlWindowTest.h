#pragma once
// A bare OpenGL window of the engine on the tests' private display, for the
// tests of the drawing objects (GPU buffers, offscreen layers): SetUp opens
// it (the test is skipped where no display can be had) and TearDown closes
// it; a fixture drops its own GL objects first, while the context lives.

#include <gtest/gtest.h>

#include "gui/irr/Irrlicht.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/PrivateDisplay.h"

namespace varnel::test {

class GlWindowTest : public ::testing::Test {
 protected:
  // Call first in SetUp, and return from it when windowOpen() is false.
  void openGlWindow(irr::u32 width, irr::u32 height) {
    if (!usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_TRUE(holdDisplayConnection());
    device_ = irr::createDevice(irr::video::EDT_OPENGL, irr::core::dimension2d<irr::u32>(width, height));
    ASSERT_NE(device_, nullptr);
    driver_ = device_->getVideoDriver();
  }
  bool windowOpen() const { return driver_ != nullptr; }
  void TearDown() override {
    if (device_) device_->drop();
    device_ = nullptr;
    driver_ = nullptr;
  }

  irr::IrrlichtDevice* device_ = nullptr;
  irr::video::IVideoDriver* driver_ = nullptr;
};

}  // namespace varnel::test
