/*
 * Turns diagnostics into text and the decoder's own messages into the stream layer's kinds. A
 * decoder message goes through kind_of() to get its kind, the kind is tallied by record() in the
 * header, and pass_on() hands the result to the caller's callback. Nothing here keeps state.
 */
#include "diagnostics.h"

namespace quaverly {

// The texts are string literals, so the pointer stays valid for the whole run and is not to be
// freed.
const char *describe(diagnostic_kind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a text. A value outside the enum falls through to the text at the end.
    switch (kind) {
    case diagnostic_kind::free_format:
        return "free-format frame too long for the decoder, not decoded";
    case diagnostic_kind::layer12:
        return "Layer I or II frame of MPEG-2.5 not decoded, or with a forbidden allocation output as silence";
    case diagnostic_kind::reserved_layer:
        return "frame of a reserved layer";
    case diagnostic_kind::invalid_bitrate:
        return "invalid bit-rate index";
    case diagnostic_kind::invalid_sampling_frequency:
        return "invalid sampling frequency";
    case diagnostic_kind::big_values_too_large:
        return "big_values too large, clamped";
    case diagnostic_kind::invalid_block_type:
        return "invalid block type, frame output as silence";
    case diagnostic_kind::main_data_underflow:
        return "granule overran its bits, rest of the frame output as silence";
    case diagnostic_kind::garbage_skipped:
        return "garbage skipped";
    case diagnostic_kind::frame_cut_short:
        return "frame cut short, not decoded";
    case diagnostic_kind::damaged_tag:
        return "damaged tag, frames looked for inside it";
    case diagnostic_kind::tags_beyond_cap:
        return "tag beyond the list's cap, counted only";
    case diagnostic_kind::reservoir_across_gap:
        return "frame reaching back across a gap, output as silence";
    case diagnostic_kind::format_change:
        return "sampling frequency or channel count changed";
    case diagnostic_kind::frames_beyond_vbr_count:
        return "more frames than the VBR header says, all played";
    case diagnostic_kind::new_segment:
        return "VBR header in mid-stream, new segment";
    case diagnostic_kind::crc_mismatch:
        return "frame failing its CRC check";
    case diagnostic_kind::crc_concealed:
        return "frame failing its CRC check, output as silence";
    }
    return "unknown diagnostic";
}

namespace host {

#if defined(__GNUC__)
// Keeps the callback's call sequence from being inlined into record(), and so into the loops that
// use it.
__attribute__((noinline, cold))
#endif
void pass_on(const diagnostic_callback &on_diagnostic, const diagnostic &d)
{
    on_diagnostic(d);
}

// The two enums are matched by name, case by case, so either can be reordered without changing the
// result.
diagnostic_kind kind_of(message m)
{
    switch (m) {
    case message::free_format:
        return diagnostic_kind::free_format;
    case message::layer12:
        return diagnostic_kind::layer12;
    case message::reserved_layer:
        return diagnostic_kind::reserved_layer;
    case message::invalid_bitrate:
        return diagnostic_kind::invalid_bitrate;
    case message::invalid_sampling_frequency:
        return diagnostic_kind::invalid_sampling_frequency;
    case message::big_values_too_large:
        return diagnostic_kind::big_values_too_large;
    case message::invalid_block_type:
        return diagnostic_kind::invalid_block_type;
    // This message has no kind of its own: it leaves the switch and is counted as
    // main_data_underflow, as a value outside the enum is.
    case message::cannot_rewind:
        break;
    }
    return diagnostic_kind::main_data_underflow;
}

} // namespace host
} // namespace quaverly
