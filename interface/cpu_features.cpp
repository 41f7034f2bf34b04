#include "cpu_features.h"

namespace quaverly {
namespace {

bool detect_avx2_fma()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const bool has_avx2_fma = detect_avx2_fma();
bool portable_forced = false;

} // namespace

bool use_avx2_fma() { return has_avx2_fma && !portable_forced; }

void force_portable_paths(bool force) { portable_forced = force; }

} // namespace quaverly
