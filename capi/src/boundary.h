// The C boundary: every entry point runs its body through guard(), which
// turns whatever the C++ side throws into a status, so that no exception
// crosses into C.
#ifndef QUAVERLY_CAPI_BOUNDARY_H
#define QUAVERLY_CAPI_BOUNDARY_H

#include "quaverly/quaverly.h"
#include "quaverly/reader.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace quaverly::capi {

template <class F>
int guard(F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return QUAVERLY_ERROR_MEMORY;
    } catch (const quaverly::error &e) {
        return int(e.code()); // the same values as quaverly_status
    } catch (const std::system_error &) {
        return QUAVERLY_ERROR_IO;
    } catch (...) {
        return QUAVERLY_ERROR_INTERNAL;
    }
}

// Options with NULL meaning the defaults.
quaverly_options options_or_defaults(const quaverly_options *options);

} // namespace quaverly::capi

#endif
