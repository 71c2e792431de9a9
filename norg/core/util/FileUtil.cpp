#include "norg/core/util/FileUtil.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace norg::system::util {

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return {};
    // Only regular files have a size to trust: a folder opens too, and reports
    // an end position near 2^63.
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {
        return {};
    }
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return {};
    return bytes;
}

} // namespace norg::system::util
