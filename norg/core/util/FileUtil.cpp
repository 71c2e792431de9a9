#include "norg/core/util/FileUtil.h"

#include <cstdio>
#include <memory>

namespace norg::system::util {

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return {};
    // 64-bit file positions: files beyond 2 GiB are measured correctly.
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return {};
    const off_t size = ftello(file.get());
    if (size <= 0 || fseeko(file.get(), 0, SEEK_SET) != 0)
        return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        return {};
    }
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return {};
    return bytes;
}

} // namespace norg::system::util
