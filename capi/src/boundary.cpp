// Status texts, the version, options and the diagnostic kinds' names.
#include "boundary.h"

#include "quaverly/stream_decoder.h"

#include <array>

namespace quaverly::capi {

// Answers the C interface's questions that need no handle: default options, status texts, the
// version and the names of diagnostic kinds. Defaults are written in one place,
// quaverly_options_init, and options_or_defaults builds on it, replacing all of them when the
// caller passes a struct; fields are not merged one by one, so callers should initialise theirs
// first. The texts returned are static strings that the caller must not free.
quaverly_options options_or_defaults(const quaverly_options *options)
{
    quaverly_options o;
    quaverly_options_init(&o);
    if (options)
        o = *options;
    return o;
}

namespace {

// Identifiers of diagnostic_kind, in its order.
constexpr std::array<const char *, diagnostic_kind_count> diagnostic_names = {
    "free_format",
    "layer12",
    "reserved_layer",
    "invalid_bitrate",
    "invalid_sampling_frequency",
    "big_values_too_large",
    "invalid_block_type",
    "main_data_underflow",
    "garbage_skipped",
    "frame_cut_short",
    "damaged_tag",
    "tags_beyond_cap",
    "reservoir_across_gap",
    "format_change",
    "frames_beyond_vbr_count",
    "new_segment",
    "crc_mismatch",
    "crc_concealed",
};

// Guards both lookups below. The sign is tested before the cast to an unsigned type, and
// diagnostic_kind_count itself is the first value refused.
bool known_kind(int32_t kind) { return kind >= 0 && size_t(kind) < diagnostic_kind_count; }

} // namespace
} // namespace quaverly::capi

using namespace quaverly;

extern "C" {

const char *quaverly_error_message(int status)
{
    switch (status) {
    case QUAVERLY_OK:
        return "success";
    case QUAVERLY_ERROR_ARGUMENT:
        return "invalid argument";
    case QUAVERLY_ERROR_MEMORY:
        return "out of memory";
    case QUAVERLY_ERROR_IO:
        return "the source failed to open, read or seek";
    case QUAVERLY_ERROR_NO_AUDIO:
        return "no MPEG audio frames in the stream";
    case QUAVERLY_ERROR_UNSUPPORTED:
        return "no frame the decoder can decode";
    case QUAVERLY_ERROR_NOT_SEEKABLE:
        return "the source cannot seek";
    case QUAVERLY_ERROR_RANGE:
        return "position past the end of the stream";
    case QUAVERLY_ERROR_INDEX:
        return "the index is damaged or not this stream's";
    case QUAVERLY_ERROR_STATE:
        return "not possible in the current state";
    case QUAVERLY_ERROR_BUFFER:
        return "buffer too small";
    case QUAVERLY_ERROR_INTERNAL:
        return "internal error";
    // status is a plain int, so C callers can pass values outside the enum, such as 1 or -100;
    // this keeps the promise never to return NULL.
    default:
        return "unknown status";
    }
}

const char *quaverly_version(void) { return QUAVERLY_STREAM_VERSION; }

void quaverly_options_init(quaverly_options *options)
{
    // A null pointer is ignored, as there is no status to report it with.
    if (!options)
        return;
    options->gapless = 1;
    options->conceal_crc_errors = 0;
    options->index_at_open = 0;
}

int32_t quaverly_diagnostic_kinds(void) { return int32_t(diagnostic_kind_count); }

const char *quaverly_diagnostic_name(int32_t kind)
{
    // The index must be checked first: the array does no bounds check of its own.
    return capi::known_kind(kind) ? capi::diagnostic_names[size_t(kind)] : nullptr;
}

const char *quaverly_diagnostic_description(int32_t kind)
{
    return capi::known_kind(kind) ? describe(diagnostic_kind(kind)) : nullptr;
}

} // extern "C"
