#pragma once
// A file that replaces its target only when it is committed whole, the way
// tools that users trust with their files do it:
//
//   - the bytes go into an unnamed file in the target's folder (O_TMPFILE),
//     or, where the file system refuses that, into a new hidden name beside
//     the target; the target is untouched until commit;
//   - commit flushes the file to the disk (fsync), gives it a name, renames
//     it over the target and flushes the folder, so after a crash or a power
//     cut the target is either the old file or the new one, whole;
//   - the new file keeps the replaced file's permission bits;
//   - a target that is a symbolic link: the file it points to is replaced and
//     the link stays.
//
// A process killed before commit leaves nothing behind (the unnamed file
// vanishes with it), but for the moment between naming the file and its
// rename, which leaves it under its hidden name; a discarded or destroyed
// file is removed.
//
// A file that need not outlive the processes that use it (one a power cut
// makes meaningless anyway) may skip the flushes: it is still replaced whole
// for every reader, but costs no wait on the disk.
#include <cstddef>
#include <string>

namespace qz::varnelcore::slam::storage {

class ReplacingFile {
public:
    // target: the path as the file system takes it (UTF-8 bytes on Linux).
    explicit ReplacingFile(std::string target);
    ~ReplacingFile();  // discards unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the staging file. False (with failureText()) when the target is
    // a folder, its folder is missing or not writable, ...
    bool open();
    bool isOpen() const { return _fd >= 0; }
    // Appends; false once any write failed (later writes fail too).
    bool write(const void* data, size_t length);
    // Makes the written bytes the target's content. False: the target is as
    // it was and the staging file is gone. True with notDurable(): the file
    // is in place, but its folder could not be flushed, so the rename may not
    // survive a power cut (failureText() says why).
    bool commit();
    bool notDurable() const { return _notDurable; }
    // Before commit: whether commit flushes the file and its folder (by default it does).
    void setFlushed(bool flushed) { _flushed = flushed; }
    void discard();

    const std::string& failureText() const { return _failure; }
    // The file the bytes will replace (the target, or what its links point to).
    const std::string& resolvedTarget() const { return _resolved; }
    // The staging file's name while one is used (named fallback only).
    const std::string& stagingPath() const { return _staging; }
    // Whether the staging file has no name (O_TMPFILE).
    bool isUnnamed() const { return _fd >= 0 && _staging.empty(); }

    // Tests only: called with the folder's path before every flush a commit
    // makes (the file's, then the folder's), in every ReplacingFile of the
    // process, so that a test can make a disk slow. Null: none.
    using FlushHook = void (*)(const std::string& folder);
    static void setFlushHookForTest(FlushHook hook);

private:
    bool fail(const std::string& what, int error);
    void closeFd();

    std::string _target;
    std::string _resolved;
    std::string _folder;
    std::string _staging;
    std::string _failure;
    int _fd = -1;
    bool _writeFailed = false;
    bool _notDurable = false;  // the last commit is in place, its folder not flushed
    bool _flushed = true;
};

}  // namespace qz::varnelcore::slam::storage
