#pragma once
// Faults of the disk that a test cannot make happen for real (as root, on a
// healthy disk): this test program's own pread and fsync stand in for the C
// library's and fail on request. Off by default.
#include <sys/types.h>

#include <cstdint>

namespace storage_test {

// Reads of a regular file that reach `offset` or beyond fail with EIO; -1: none.
void failReadsFrom(int64_t offset);
// Flushing a folder (fsync on a folder) fails with EIO.
void failFolderFlush(bool fail);

}  // namespace storage_test
