#pragma once
// A file written beside its target and renamed over it only when every write
// and the close succeeded: a failed or abandoned save leaves the user's
// previous file as it was and no partial file behind.

#include <cstdio>
#include <filesystem>

namespace qz::varnelcore::tools::remote::gui {

class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path target);
  ~StagedFile();  // removes the staging file unless committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the staging file (a new name beside the target, keeping the
  // target's extension) and opens it for writing; null on failure.
  std::FILE* open();
  // The staging file's path (empty before open).
  const std::filesystem::path& stagingPath() const { return staging_; }
  // For writers that write the staging file by name: closes our handle.
  bool closeHandle();
  // Flushes and closes; renames over the target when no write failed.
  // False (staging file removed, target untouched) on any failure.
  bool commit();

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path staging_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace qz::varnelcore::tools::remote::gui
