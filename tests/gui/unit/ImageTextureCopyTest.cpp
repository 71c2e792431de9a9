// Camera images into engine textures: the image types understood, the
// texture's own format and row pitch, and what is left alone.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "gui/image/ImageTextureCopy.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/irr/Irrlicht.h"

namespace {

using namespace irr;
using norg::gui::detail::irrhelper::copyImageToEngineTexture;
using norg::gui::detail::irrhelper::copyImageToTexture;
using norg::gui::detail::irrhelper::IrrImageBufferTexture;

constexpr std::uint8_t kUntouched = 0xEE;

// A texture in main memory with a chosen format and pitch. The pixel buffer
// is exactly pitch x height bytes on the heap, so a write past it is caught
// by the address sanitizer.
class SoftwareTexture : public video::ITexture {
 public:
  SoftwareTexture(u32 width, u32 height, video::ECOLOR_FORMAT format, u32 pitch)
      : video::ITexture("software"), size_(width, height), format_(format), pitch_(pitch),
        pixels_(std::make_unique<std::uint8_t[]>(std::size_t(pitch) * height)) {
    std::memset(pixels_.get(), kUntouched, std::size_t(pitch) * height);
  }
  void* lock(video::E_TEXTURE_LOCK_MODE, u32 level) override {
    if (level != 0 || failLock) return nullptr;
    ++locks;
    return pixels_.get();
  }
  void unlock() override { ++unlocks; }
  const core::dimension2du& getOriginalSize() const override { return size_; }
  const core::dimension2du& getSize() const override { return size_; }
  video::E_DRIVER_TYPE getDriverType() const override { return video::EDT_NULL; }
  video::ECOLOR_FORMAT getColorFormat() const override { return format_; }
  u32 getPitch() const override { return pitch_; }
  void regenerateMipMapLevels(void*) override {}

  std::uint8_t byte(u32 x, u32 y) const { return pixels_[std::size_t(y) * pitch_ + x]; }
  std::uint32_t argb(u32 x, u32 y) const {
    std::uint32_t v;
    std::memcpy(&v, &pixels_[std::size_t(y) * pitch_ + 4 * x], 4);
    return v;
  }
  std::uint16_t u16(u32 x, u32 y) const {
    std::uint16_t v;
    std::memcpy(&v, &pixels_[std::size_t(y) * pitch_ + 2 * x], 2);
    return v;
  }
  bool untouched() const {
    for (std::size_t i = 0; i < std::size_t(pitch_) * size_.Height; ++i)
      if (pixels_[i] != kUntouched) return false;
    return true;
  }

  bool failLock = false;
  int locks = 0, unlocks = 0;

 private:
  core::dimension2du size_;
  video::ECOLOR_FORMAT format_;
  u32 pitch_;
  std::unique_ptr<std::uint8_t[]> pixels_;
};

// 2 x 2 images whose pixel (1, 0) is distinctive.
cv::Mat grey() { return (cv::Mat_<std::uint8_t>(2, 2) << 10, 200, 30, 40); }
cv::Mat bgr() {
  cv::Mat m(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  m.at<cv::Vec3b>(0, 1) = {30, 20, 10};
  return m;
}
cv::Mat bgra() {
  cv::Mat m(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  m.at<cv::Vec4b>(0, 1) = {30, 20, 10, 99};
  return m;
}

TEST(ImageTextureCopy, SourceTypesBecomeTexelsOfAPackedArgbTexture) {
  struct Case {
    const char* name;
    cv::Mat image;
    std::uint32_t texel10;  // texel (1, 0)
  } cases[] = {
      {"grey", grey(), 0xFFC8C8C8},
      {"bgr", bgr(), 0xFF0A141E},
      {"bgra keeps alpha", bgra(), 0x630A141E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftwareTexture texture(2, 2, video::ECF_A8R8G8B8, 8);
    EXPECT_TRUE(copyImageToEngineTexture(&texture, c.image));
    EXPECT_EQ(texture.argb(1, 0), c.texel10);
    EXPECT_EQ(texture.locks, 1);
    EXPECT_EQ(texture.unlocks, 1);
  }
}

// A driver may pick a 16-bit format or pad the rows: the copy follows the
// texture, never a packed 4-byte layout.
TEST(ImageTextureCopy, WritesInTheTexturesOwnFormatAndPitch) {
  SoftwareTexture a1(2, 2, video::ECF_A1R5G5B5, 6);  // two bytes of padding per row
  ASSERT_TRUE(copyImageToEngineTexture(&a1, bgr()));
  EXPECT_EQ(a1.u16(1, 0), (1u << 15) | ((10u >> 3) << 10) | ((20u >> 3) << 5) | (30u >> 3));
  EXPECT_EQ(a1.byte(4, 0), kUntouched);
  EXPECT_EQ(a1.byte(5, 1), kUntouched);

  SoftwareTexture padded(2, 2, video::ECF_A8R8G8B8, 12);
  ASSERT_TRUE(copyImageToEngineTexture(&padded, grey()));
  EXPECT_EQ(padded.argb(0, 1), 0xFF1E1E1Eu);  // row 1 starts at the pitch
  EXPECT_EQ(padded.byte(8, 0), kUntouched);

  // A larger image or a region of one: the overlap, rows read at the image's step.
  cv::Mat big(5, 7, CV_8UC1, cv::Scalar(77));
  grey().copyTo(big(cv::Rect(3, 2, 2, 2)));
  SoftwareTexture small(2, 2, video::ECF_R8G8B8, 6);
  ASSERT_TRUE(copyImageToEngineTexture(&small, big(cv::Rect(3, 2, 3, 3))));
  EXPECT_EQ(small.byte(3, 0), 200);
  EXPECT_EQ(small.byte(3, 1), 40);
}

TEST(ImageTextureCopy, UnsupportedInputWritesNothing) {
  struct Case {
    const char* name;
    cv::Mat image;
    video::ECOLOR_FORMAT format;
    bool failLock;
  } cases[] = {
      {"16-bit image", cv::Mat(2, 2, CV_16UC1, cv::Scalar(1000)), video::ECF_A8R8G8B8, false},
      {"float image", cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.5)), video::ECF_A8R8G8B8, false},
      {"two channels", cv::Mat(2, 2, CV_8UC2, cv::Scalar(9)), video::ECF_A8R8G8B8, false},
      {"empty image", cv::Mat(), video::ECF_A8R8G8B8, false},
      {"float texture", grey(), video::ECF_A32B32G32R32F, false},
      {"lock fails", grey(), video::ECF_A8R8G8B8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftwareTexture texture(2, 2, c.format, 64);
    texture.failLock = c.failLock;
    EXPECT_FALSE(copyImageToEngineTexture(&texture, c.image));
    EXPECT_TRUE(texture.untouched());
    EXPECT_EQ(texture.locks, texture.unlocks);
  }
  EXPECT_FALSE(copyImageToEngineTexture(nullptr, grey()));
}

// Through the image texture: it takes the image's size, and an image that
// cannot be shown keeps the last picture and texture.
TEST(ImageTextureCopy, ImageTextureFollowsTheImageSizeOnlyForImagesItShows) {
  IrrlichtDevice* device = createDevice(video::EDT_NULL);
  ASSERT_NE(device, nullptr);
  {
    IrrImageBufferTexture texture(device->getVideoDriver());
    texture.ensureSize(1, 1);
    video::ITexture* first = texture.getTexture();
    copyImageToTexture(texture, cv::Mat());
    copyImageToTexture(texture, cv::Mat(4, 6, CV_16UC1, cv::Scalar(1)));
    EXPECT_EQ(texture.getTexture(), first);
    EXPECT_EQ(texture.getWidth(), 1u);
    copyImageToTexture(texture, cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(texture.getWidth(), 6u);
    EXPECT_EQ(texture.getHeight(), 4u);
    ASSERT_NE(texture.getTexture(), nullptr);
  }
  device->drop();
}

}  // namespace
