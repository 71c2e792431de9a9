/*
 * Copies pixels from a plain memory image into an engine texture, changing their format on the
 * way. copyPixelsToTexture locks the texture and clips the size to it, then convertPixels walks
 * the rows, reading each pixel into a common Rgba value and packing that for the target format.
 * Source and target rows advance by their own strides, so padding on either side is skipped.
 */
#include "gui/imgui_binding/TextureCopy.h"

#include <algorithm>
#include <cstring>

#include <ITexture.h>

namespace irrimgui {

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

Rgba readPixel(const std::uint8_t* p, PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return {p[0], p[0], p[0], 255};
    case PixelLayout::Bgr8: return {p[2], p[1], p[0], 255};
    case PixelLayout::Bgra8: return {p[2], p[1], p[0], p[3]};
    case PixelLayout::Rgba8: return {p[0], p[1], p[2], p[3]};
  }
  return {0, 0, 0, 0};
}

// Zero marks a format that cannot be written; both public copy functions test for it before they
// touch a pixel.
std::size_t formatBytes(irr::video::ECOLOR_FORMAT format) {
  switch (format) {
    case irr::video::ECF_A8R8G8B8: return 4;
    case irr::video::ECF_R8G8B8: return 3;
    case irr::video::ECF_A1R5G5B5:
    case irr::video::ECF_R5G6B5: return 2;
    default: return 0;
  }
}

}  // namespace

std::size_t bytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return 1;
    case PixelLayout::Bgr8: return 3;
    case PixelLayout::Bgra8:
    case PixelLayout::Rgba8: return 4;
  }
  return 0;
}

bool convertPixels(const std::uint8_t* src, std::size_t srcStride, PixelLayout layout, int width,
                   int height, void* dst, std::size_t dstPitch, irr::video::ECOLOR_FORMAT format) {
  const std::size_t outBytes = formatBytes(format);
  if (outBytes == 0 || !src || !dst || width < 0 || height < 0) return false;
  const std::size_t inBytes = bytesPerPixel(layout);
  // A stride may be longer than its row but not shorter: 100 Bgr8 pixels need a srcStride of at
  // least 300.
  if (dstPitch < outBytes * static_cast<std::size_t>(width) ||
      srcStride < inBytes * static_cast<std::size_t>(width))
    return false;
  auto* out = static_cast<std::uint8_t*>(dst);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = src + static_cast<std::size_t>(y) * srcStride;
    std::uint8_t* row = out + static_cast<std::size_t>(y) * dstPitch;
    for (int x = 0; x < width; ++x, in += inBytes, row += outBytes) {
      const Rgba c = readPixel(in, layout);
      switch (format) {
        case irr::video::ECF_A8R8G8B8: {
          // Red 255, green 128, blue 0, alpha 255 packs to 0xFFFF8000. The value is copied with
          // memcpy because the row pointer need not be aligned for it.
          const std::uint32_t v = (std::uint32_t(c.a) << 24) | (std::uint32_t(c.r) << 16) |
                                  (std::uint32_t(c.g) << 8) | c.b;
          std::memcpy(row, &v, 4);
          break;
        }
        case irr::video::ECF_R8G8B8:  // stored red first
          row[0] = c.r;
          row[1] = c.g;
          row[2] = c.b;
          break;
        case irr::video::ECF_A1R5G5B5: {
          // Alpha becomes one bit, set from 128 up, and each colour keeps its top five bits: 255,
          // 128, 0 with alpha 255 gives 0xFE00.
          const std::uint16_t v = static_cast<std::uint16_t>(
              ((c.a >= 128 ? 1u : 0u) << 15) | ((c.r >> 3u) << 10) | ((c.g >> 3u) << 5) | (c.b >> 3u));
          std::memcpy(row, &v, 2);
          break;
        }
        case irr::video::ECF_R5G6B5: {
          // Green keeps six bits and alpha is dropped, so the colour 255, 128, 0 gives 0xFC00.
          const std::uint16_t v =
              static_cast<std::uint16_t>(((c.r >> 3u) << 11) | ((c.g >> 2u) << 5) | (c.b >> 3u));
          std::memcpy(row, &v, 2);
          break;
        }
        default: return false;
      }
    }
  }
  return true;
}

bool copyPixelsToTexture(irr::video::ITexture* texture, const std::uint8_t* src,
                         std::size_t srcStride, PixelLayout layout, int width, int height) {
  if (!texture || !src) return false;
  const irr::video::ECOLOR_FORMAT format = texture->getColorFormat();
  if (formatBytes(format) == 0) return false;
  const auto size = texture->getSize();
  // An image 300 wide on a 256-wide texture loses its right 44 columns; srcStride still spans the
  // full source row, so the following rows stay in line.
  const int w = std::min<int>(width, static_cast<int>(size.Width));
  const int h = std::min<int>(height, static_cast<int>(size.Height));
  void* dst = texture->lock(irr::video::ETLM_WRITE_ONLY);
  if (!dst) return false;
  // The result is held until after the unlock, so a failed conversion does not leave the texture
  // locked.
  const bool ok = convertPixels(src, srcStride, layout, w, h, dst, texture->getPitch(), format);
  texture->unlock();
  return ok;
}

}  // namespace irrimgui
