#pragma once
// The repository and build folders, fixed when the build is configured, so
// that a test binary finds its data and the programs it starts from any
// working directory, with or without CTest's environment.

#include <filesystem>

namespace varnel::test {

inline std::filesystem::path sourceDir() { return VARNEL_TEST_SOURCE_DIR; }
inline std::filesystem::path binaryDir() { return VARNEL_TEST_BINARY_DIR; }

}  // namespace varnel::test
