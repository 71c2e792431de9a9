#pragma once
// A fresh, empty folder for the running test, named after it so that tests
// running side by side (and their left-overs) never meet:
// <temp>/varnel-<prefix>-<pid>-<test name>. The test removes it.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace varnel::test {

inline std::filesystem::path freshTestFolder(const std::string& prefix) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("varnel-" + prefix + "-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace varnel::test
