#include "gui/client/ImageFile.h"

#include <opencv2/imgcodecs.hpp>

#include "gui/client/StagedFile.h"

namespace qz::varnelcore::tools::remote::gui {

bool writeImageFile(const std::filesystem::path& path, const cv::Mat& image) {
  StagedFile file(path);
  if (!file.open() || !file.closeHandle()) return false;  // the encoder writes the staging file by name
  bool written = false;
  try {
    written = cv::imwrite(file.stagingPath().string(), image);
  } catch (const cv::Exception&) {
    written = false;  // no encoder for the extension, ...
  }
  return written && file.commit();
}

}  // namespace qz::varnelcore::tools::remote::gui
