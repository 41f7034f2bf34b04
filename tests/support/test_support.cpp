#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quaverly::test {

namespace {
bool is_directory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string vectors_dir()
{
    const char *env = std::getenv("QUAVERLY_VECTORS");
    const std::string dir = env && *env ? env : QUAVERLY_DEFAULT_VECTORS_DIR;
    return is_directory(dir) ? dir : std::string();
}

bool running_in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && *ci;
}

std::string source_dir() { return QUAVERLY_SOURCE_DIR; }

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void bit_writer::put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void bit_writer::put_code(const char *bits)
{
    for (; *bits; ++bits)
        put(*bits == '1', 1);
}

void bit_writer::align()
{
    while (bits_ % 8)
        put(0, 1);
}

} // namespace quaverly::test
