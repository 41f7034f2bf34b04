// The C boundary: every entry point runs its body through guard(), which
// turns whatever the C++ side throws into a status, so that no exception
// crosses into C.
#ifndef QUAVERLY_CAPI_BOUNDARY_H
#define QUAVERLY_CAPI_BOUNDARY_H

#include "quaverly/quaverly.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace quaverly::capi {

// A failure with its status, thrown inside the library and caught at the boundary.
struct status_error {
    int status;
};

[[noreturn]] inline void fail(int status) { throw status_error{status}; }

template <class F>
int guard(F &&body) noexcept
{
    try {
        return body();
    } catch (const status_error &e) {
        return e.status;
    } catch (const std::bad_alloc &) {
        return QUAVERLY_ERROR_MEMORY;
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
