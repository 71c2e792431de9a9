#pragma once
// The text of a dataset: the stream descriptions of "recordinfo.txt", the
// rows of "events.csv" and "imu%d.csv" and the file names. Dataset readers
// rely on these byte for byte.

#include <cstdint>
#include <string>

namespace cv {
class Mat;
}
namespace qz::varnelcore::drv {
struct IMU6oFData;
}

namespace qz::varnelcore::tools {

struct ImageStreamInfo {
  std::uint8_t reserved = 0;
  std::uint8_t profile = 0;
  std::uint8_t deviceId = 0;
  std::uint8_t bytesPerPixel = 0;
  std::uint16_t imageType = 0;  // bit 15: two images per frame
  std::uint16_t reserved2 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t designedFps = 0;
};

#pragma pack(push, 1)
struct ImuStreamInfo {
  std::uint8_t reserved = 0;
  std::uint8_t profile = 0;
  std::uint8_t deviceId = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t reserved2 = 0;
  std::uint16_t gyroDps = 0;
  std::uint16_t accRange = 0;
};
#pragma pack(pop)

// The description of a device's image stream, taken from its first image:
// type 0x00 for one channel, 0x11 for three, 0x10 for four.
ImageStreamInfo imageStreamInfoOf(std::uint32_t deviceId, const cv::Mat& image);

std::string recordStartLine(std::int64_t unixSeconds);  // local time, asctime text
std::string imageStreamBlock(int deviceId, const ImageStreamInfo& info);
std::string imuStreamBlock(int deviceId, const ImuStreamInfo& info);

inline constexpr const char* kEventsHeader = "timestamp,imagefile\n";
inline constexpr const char* kImuHeader = "timestamp,binded_id,T,ax,ay,az,gx,gy,gz\n";
std::string streamFolderName(std::uint32_t deviceId, std::uint32_t streamIndex);  // "cam%d_%d"
std::string imuFileName(std::uint32_t deviceId);                                  // "imu%d.csv"
// "%llu%s": timestamp and the extension of image format 0 PNG, 1 JPEG, 2 BMP.
std::string imageFileName(std::uint64_t timestamp, std::uint32_t format);
std::string eventsRow(std::uint64_t timestamp, const std::string& file);  // "%llu, %s\n"
// Temperature x 0.0625 and the 16.16 values x 2^-16, in single precision.
std::string imuRow(std::uint64_t timestamp, const drv::IMU6oFData& sample);

}  // namespace qz::varnelcore::tools
