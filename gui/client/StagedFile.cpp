/*
 * Saves through a dot-named sibling file: open() claims a fresh name, the caller writes, and
 * commit() closes and renames. An empty staging_ means nothing is pending, so commit() returns
 * false and discard() has no file to remove. Write errors collect in failed_, which is never
 * reset, so one failure rules out later commits too.
 */
#include "gui/client/StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace qz::varnelcore::tools::remote::gui {

namespace {

std::atomic<unsigned> stagingCounter{0};

}  // namespace

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {}

StagedFile::~StagedFile() { discard(); }

std::FILE* StagedFile::open() {
  if (file_) return file_;
  const std::filesystem::path folder = target_.parent_path();
  const std::string stem = target_.stem().string(), ext = target_.extension().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For map.png in process 41 with the counter at 0 this gives .map.part41-0.png.
    const std::string name = "." + stem + ".part" + std::to_string(::getpid()) + "-" +
                             std::to_string(stagingCounter.fetch_add(1)) + ext;
    const std::filesystem::path candidate = folder.empty() ? std::filesystem::path(name) : folder / name;
    // O_EXCL refuses an existing name, so a leftover file is skipped, not overwritten.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;  // missing folder, no permission, ...
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    staging_ = candidate;
    return file_;
  }
  return nullptr;
}

bool StagedFile::closeHandle() {
  if (!file_) return !staging_.empty() && !failed_;
  // ferror also reports earlier failed writes, and must be asked before fclose ends the stream.
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool StagedFile::commit() {
  if (staging_.empty()) return false;
  if (!closeHandle()) {
    discard();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(staging_, target_, ec);
  if (ec) {
    discard();
    return false;
  }
  // The destructor's discard() now finds nothing to remove.
  staging_.clear();
  return true;
}

void StagedFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!staging_.empty()) {
    std::error_code ec;
    std::filesystem::remove(staging_, ec);
    staging_.clear();
  }
}

}  // namespace qz::varnelcore::tools::remote::gui
