#pragma once
// The composite map format (".cvcm" map section), little-endian, no padding:
//
//   "CVCM", u16 header size (16 + file metadata block), u16 version x3
//   (2 when the map has "default", else 1; readers accept field 2 <= 2),
//   u32 section count, the file metadata block, then the sections.
//   Section: u32 size (4 + metadata block + stored body), metadata block, body.
//   Metadata block: u16 count, then key and value strings (u16 length, bytes).
//
// A section's "type" entry (media type) selects how its body is laid out;
// "compression" = "rle" packs the body as one RLE block. Failures are thrown
// as CompositeMapException whose message is the error name.
#include "norg/core/exceptions/ExceptionBase.h"

#include <cstdint>
#include <string>

namespace norg::robot_platforms::objects {

class CompositeMapException : public system::detail::ExceptionBase {
public:
    using system::detail::ExceptionBase::ExceptionBase;
    std::string typeName() const override { return "CompositeMapException"; }
};

namespace media_type {
inline constexpr const char* kGrid = "vnd.corvane.map-layer/vnd.grid-map+binary";
inline constexpr const char* kLine = "vnd.corvane.map-layer/vnd.line-map+binary";
inline constexpr const char* kPose = "vnd.corvane.map-layer/vnd.pose-map+binary";
inline constexpr const char* kPoints = "vnd.corvane.map-layer/vnd.points-map+binary";
inline constexpr const char* kImageFeatures = "vnd.corvane.map-layer/vnd.image-features-map+binary";
inline constexpr const char* kRectangleArea = "vnd.corvane.map-layer/vnd.rectangle-area-map-v2+binary";
inline constexpr const char* kRectangleAreaEarlier = "vnd.corvane.map-layer/vnd.rectangle-area-map+binary";
inline constexpr const char* kPolygonArea = "vnd.corvane.map-layer/vnd.polygon-map+binary";
}  // namespace media_type

inline constexpr char kCvcmMagic[4] = {'C', 'V', 'C', 'M'};
inline constexpr std::size_t kCvcmHeaderSize = 16;
inline constexpr std::uint16_t kCvcmReaderVersion = 2;
inline constexpr std::size_t kMaxString = 65535;
inline constexpr std::size_t kMaxMetadataEntries = 65535;
inline constexpr std::size_t kMaxTags = 255;
// A point entry without tags: id, x, y, circular error probability, tag count.
inline constexpr std::size_t kPointEntryFixedBytes = 17;

// Values of CompositeMapRwImplBase::compressionTypeOf.
inline constexpr int kNoCompression = 0;
inline constexpr int kRleCompression = 1;
inline constexpr int kUnsupportedCompression = -1;

}  // namespace norg::robot_platforms::objects

#define NORG_CVCM_THROW(name) NORG_THROW(::norg::robot_platforms::objects::CompositeMapException, name)
