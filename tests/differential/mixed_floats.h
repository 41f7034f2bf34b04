// Random floats of mixed magnitudes for the kernel checks: within one input
// signed zeros, subnormals, tiny, ordinary and huge values side by side,
// where a rounding folded away or a sum taken in another order shows.
#ifndef DIFFERENTIAL_MIXED_FLOATS_H
#define DIFFERENTIAL_MIXED_FLOATS_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace differential {

// Floats of mixed magnitudes. Each input draws a profile that weights the
// kinds of value; `top` is the largest exponent of an ordinary value.
class mixed_floats {
public:
    mixed_floats(uint64_t seed, int top) : state_(seed * 0x9E3779B97F4A7C15u + 1), top_(top) {}

    void next_input() { profile_ = pick(0, 4); }

    float next()
    {
        static const int weights[5][5] = {
            // zero, subnormal, tiny, ordinary, wide
            {0, 0, 0, 1, 0}, // ordinary only
            {1, 1, 1, 1, 1}, // everything
            {2, 3, 3, 0, 0}, // around the bottom of the float range
            {6, 0, 0, 1, 0}, // sparse
            {1, 0, 1, 2, 3}, // wide
        };
        const int *w = weights[profile_];
        int kind = pick(0, w[0] + w[1] + w[2] + w[3] + w[4] - 1);
        int k = 0;
        while (kind >= w[k])
            kind -= w[k++];
        const bool negative = pick(0, 1);
        float v;
        switch (k) {
        case 0:
            v = 0.0f;
            break;
        case 1: {
            const uint32_t bits = uint32_t(pick(1, 0x7fffff));
            std::memcpy(&v, &bits, 4);
            break;
        }
        case 2:
            v = std::ldexp(mantissa(), pick(-149, -110));
            break;
        case 3:
            v = std::ldexp(mantissa(), pick(top_ - 30, top_));
            break;
        default:
            v = std::ldexp(mantissa(), pick(-126, 100));
            break;
        }
        return negative ? -v : v;
    }

    void fill(float *values, int count)
    {
        next_input();
        for (int i = 0; i < count; ++i)
            values[i] = next();
    }

    // lo .. hi; a small bias towards low values does not matter here.
    int pick(int lo, int hi) { return lo + int(word() % uint64_t(hi - lo + 1)); }

private:
    // xorshift64*: cheap enough that the kernels, not the inputs, take the time.
    uint64_t word()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Du;
    }

    float mantissa() { return float(0x800000 | pick(0, 0x7fffff)) * 0x1p-24f; }

    uint64_t state_;
    int top_;
    int profile_ = 0;
};

} // namespace differential

#endif
