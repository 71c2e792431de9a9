// Depth frames with arbitrary dimensions, intrinsics, angles and depth
// values flatten without reading or writing out of range.
#include "norg/features/system_resource/DepthScanFlattening.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace norg::features::system_resource;

namespace {

// Cuts typed values off the front of the input. When fewer bytes remain than T needs, next()
// returns zero and consumes nothing, so short input still fills every field, and a smaller type
// can still use the leftover bytes.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    template <class T>
    T next() {
        T value{};
        if (size >= sizeof(T)) {
            // Copied rather than cast, because data may not be aligned for T.
            std::memcpy(&value, data, sizeof(T));
            data += sizeof(T);
            size -= sizeof(T);
        }
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    DepthCameraImage frame;
    // The order of these reads is the input layout: 59 bytes of settings, then depth floats. A
    // 67-byte input therefore carries two depth values, whatever width and height say.
    frame.minDepth = in.next<float>();
    frame.maxDepth = in.next<float>();
    frame.minVerticalAngle = in.next<float>();
    frame.maxVerticalAngle = in.next<float>();
    frame.minHorizontalAngle = in.next<float>();
    frame.maxHorizontalAngle = in.next<float>();
    // A signed byte gives -128 to 127, so zero and negative dimensions are tried and large ones
    // are not.
    frame.width = in.next<std::int8_t>();
    frame.height = in.next<std::int8_t>();
    frame.fx = in.next<float>();
    frame.fy = in.next<float>();
    frame.cx = in.next<float>();
    frame.cy = in.next<float>();
    DepthCameraConfig config;
    const std::uint8_t flags = in.next<std::uint8_t>();
    config.enable_use_morphology_filter = flags & 1;
    config.inversion = flags & 2;
    config.installation_pose.z = in.next<float>();
    config.installation_pose.pitch = in.next<float>();
    config.min_filter_height = in.next<float>();
    config.max_filter_height = in.next<float>();
    while (in.size >= sizeof(float)) frame.depth.push_back(in.next<float>());
    std::vector<FlattenedScanPoint> out;
    flattenDepthScan(frame, out);
    flattenDepthScanByColumn(frame, config, out);
    flattenDepthScanByDegree(frame, config, out);
    // out is shared by the three calls, so this checks only what is there after the last one.
    if (out.size() > 180 && out.size() != std::size_t(frame.width)) std::abort();
    return 0;
}
