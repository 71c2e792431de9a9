/*
 * Formats the text lines of a dataset as strings and derives an image stream's description from
 * its first image. The functions keep no state and touch no file, so the caller decides when and
 * where the text is written. Nearly all text passes through one printf-style helper; the IMU row
 * also reads its numbers out of the raw sample bytes by offset and leaves the decimals to
 * i18n::fixedDecimals.
 */
#include "gui/recorder/RecordFormats.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <opencv2/core.hpp>

#include "gui/recorder/DataRecorder.h"
#include "i18n/FloatFormat.h"

namespace qz::varnelcore::tools {

namespace {

// Prints twice: once into nothing to learn the length, then into a string of that size, so text is
// not cut. Arguments go through C varargs and must match the format; a std::string has to be
// passed as c_str().
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  // An encoding error (negative) and empty text both give an empty string.
  if (n <= 0) return {};
  // snprintf also writes a terminating zero; the extra byte holds it and the resize below removes
  // it.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), fmt, args...);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// memcpy, because the offset need not be aligned for T. There is no bounds check: offset plus
// sizeof(T) must stay inside the buffer.
template <typename T>
T readAt(const std::uint8_t* bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

}  // namespace

ImageStreamInfo imageStreamInfoOf(std::uint32_t deviceId, const cv::Mat& image) {
  ImageStreamInfo info;
  info.deviceId = static_cast<std::uint8_t>(deviceId);
  info.bytesPerPixel = image.dims > 0 ? static_cast<std::uint8_t>(image.elemSize()) : 0;
  switch (image.channels()) {
    case 1: info.imageType = 0x00; break;
    case 3: info.imageType = 0x11; break;
    case 4: info.imageType = 0x10; break;
    // Two channels, or more than four, are described like one channel.
    default: info.imageType = 0x00; break;
  }
  info.width = static_cast<std::uint32_t>(image.cols);
  info.height = static_cast<std::uint32_t>(image.rows);
  // The distance in bytes between two rows, padding included, so it can exceed width times
  // bytesPerPixel.
  info.stride = image.dims > 0 ? static_cast<std::uint32_t>(image.step[0]) : 0;
  return info;
}

std::string recordStartLine(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  char text[64] = "?\n";
  // asctime's text ends with its own newline, so a blank line follows the start line. The fallback
  // carries a newline too and keeps that shape.
  if (!localtime_r(&t, &local) || !asctime_r(&local, text)) std::strcpy(text, "?\n");
  return format("record start : %s\n", text);
}

// A type of 0x11 prints "single (0x11)", 0x8011 prints "dual (0x8011)". The lone newline at the
// end separates the blocks.
std::string imageStreamBlock(int deviceId, const ImageStreamInfo& info) {
  return format("image stream begin for ID %d:\n", deviceId) +
         format("image stream profile: %d\n", int(info.profile)) +
         format("image designed fps: %d\n", int(info.designedFps)) + format("image width: %d\n", int(info.width)) +
         format("image height: %d\n", int(info.height)) +
         format("image type : %s (0x%x)\n", (info.imageType & 0x8000) ? "dual" : "single",
                unsigned(info.imageType)) +
         "\n";
}

std::string imuStreamBlock(int deviceId, const ImuStreamInfo& info) {
  return format("imu stream begin for ID %d:\n", deviceId) + format("imu stream profile: %d\n", int(info.profile)) +
         format("imu sample rate(Hz): %d\n", int(info.sampleRate)) + format("imu gyro dps: %d\n", int(info.gyroDps)) +
         format("imu acc range(g): %d\n", int(info.accRange)) + "\n";
}

std::string streamFolderName(std::uint32_t deviceId, std::uint32_t streamIndex) {
  return format("cam%d_%d", int(deviceId), int(streamIndex));
}

std::string imuFileName(std::uint32_t deviceId) { return format("imu%d.csv", int(deviceId)); }

std::string imageFileName(std::uint64_t timestamp, std::uint32_t imageFormat) {
  // Any other format gives the bare timestamp: 1000 with format 1 is "1000.jpg", with format 7
  // "1000".
  const char* ext = imageFormat == 0 ? ".png" : imageFormat == 1 ? ".jpg" : imageFormat == 2 ? ".bmp" : "";
  return format("%llu%s", static_cast<unsigned long long>(timestamp), ext);
}

std::string eventsRow(std::uint64_t timestamp, const std::string& file) {
  return format("%llu, %s\n", static_cast<unsigned long long>(timestamp), file.c_str());
}

// Needs 28 sample bytes: the id at byte 1, a signed 16-bit temperature at 2 and six signed 32-bit
// values from 4 on. A raw temperature of 400 becomes 25, a raw value of 65536 becomes 1.
std::string imuRow(std::uint64_t timestamp, const drv::IMU6oFData& sample) {
  const std::uint8_t* b = sample.sample;
  constexpr float kFixed = 1.52587890625e-05f;  // 2^-16
  float v[6];
  for (int i = 0; i < 6; ++i) v[i] = static_cast<float>(readAt<std::int32_t>(b, 4 + 4 * std::size_t(i))) * kFixed;
  const float t = static_cast<float>(readAt<std::int16_t>(b, 2)) * 0.0625f;
  // The numbers as every text export writes them (no negative zero).
  std::string row = format("%llu,%d, ", static_cast<unsigned long long>(timestamp), int(b[1])) +
                    i18n::fixedDecimals(t, 3);
  for (float value : v) row += ", " + i18n::fixedDecimals(value, 10);
  return row + "\n";
}

}  // namespace qz::varnelcore::tools
