#pragma once
// Pixel copies into engine textures. The destination is always written in the
// texture's own colour format and row pitch: a texture's rows may be padded,
// and the driver may have chosen a 16-bit or 24-bit format.

#include <cstddef>
#include <cstdint>

#include <SColor.h>

namespace irr::video {
class ITexture;
}

namespace irrimgui {

enum class PixelLayout : std::uint8_t { Gray8, Bgr8, Bgra8, Rgba8 };

std::size_t bytesPerPixel(PixelLayout layout);

// Writes width x height source pixels (rows srcStride bytes apart) into dst,
// whose rows are dstPitch bytes apart, in the engine colour format. False and
// nothing written for a format without a conversion here (floating-point and
// compressed formats) or a pitch too small for the row.
bool convertPixels(const std::uint8_t* src, std::size_t srcStride, PixelLayout layout, int width,
                   int height, void* dst, std::size_t dstPitch, irr::video::ECOLOR_FORMAT format);

// Locks the texture for writing, copies the overlap of the source and the
// texture's size, unlocks. False when the texture cannot be locked or its
// format is not supported.
bool copyPixelsToTexture(irr::video::ITexture* texture, const std::uint8_t* src,
                         std::size_t srcStride, PixelLayout layout, int width, int height);

}  // namespace irrimgui
