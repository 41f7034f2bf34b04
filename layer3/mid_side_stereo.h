// Mid/side stereo: the channels' sum and difference. The 1/sqrt(2) of the
// reconstruction is already in both channels' gains.
#ifndef QUAVERLY_MID_SIDE_STEREO_H
#define QUAVERLY_MID_SIDE_STEREO_H

namespace quaverly {

void apply_mid_side(float spectrum[2][576]);

} // namespace quaverly

#endif
