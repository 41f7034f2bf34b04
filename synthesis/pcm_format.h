// The two kinds of PCM the synthesis writes from its windowing sums.
#ifndef QUAVERLY_PCM_FORMAT_H
#define QUAVERLY_PCM_FORMAT_H

namespace quaverly {

// s16: 16-bit little-endian samples by pcm_sample. f32: floats in the
// processor's byte order by float_sample, full scale at +-1.0, unclipped.
enum class pcm_format { s16, f32 };

} // namespace quaverly

#endif
