/*
 * Each TempDir gets its own folder from mkdtemp and deletes it with its contents when destroyed,
 * so a test can compare names() with the exact set it expects and notice leftovers.
 */
#pragma once
// Files for the storage tests: a fresh folder that is removed afterwards,
// and whole-file reads and writes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace storage_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnel-storage-XXXXXX").string();
        _path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(_path); }
    const std::filesystem::path& path() const { return _path; }
    // Top level only: a subfolder counts as one name, whatever it holds.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(_path)) out.insert(e.path().filename().string());
        return out;
    }
    size_t entries() const { return names().size(); }

private:
    std::filesystem::path _path;
};

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line.
inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace storage_test
