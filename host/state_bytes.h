// Saved state as bytes: unsigned numbers in little-endian base-128 groups
// (small values take one byte), read back with every read checked.
#ifndef QUAVERLY_HOST_STATE_BYTES_H
#define QUAVERLY_HOST_STATE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quaverly::host {

// Appends to the caller's vector, which must outlive the writer; earlier contents stay.
class state_writer {
public:
    explicit state_writer(std::vector<uint8_t> &out) : out_(out) {}
    void put(uint64_t v)
    {
        // Low seven bits go first, the top bit marking that more follow: 300 becomes 0xAC 0x02.
        while (v >= 0x80) {
            out_.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out_.push_back(uint8_t(v));
    }
    // Folds the sign into the lowest bit so small negatives stay short: 0, -1, 1, -2 become 0, 1,
    // 2, 3.
    void put_signed(int64_t v) { put(uint64_t(v) << 1 ^ uint64_t(v >> 63)); }

private:
    std::vector<uint8_t> &out_;
};

// Throws std::invalid_argument on bytes that end early or hold a value out of range.
class state_reader {
public:
    // The bytes are borrowed, not copied, and must outlive the reader.
    state_reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint64_t get()
    {
        uint64_t v = 0;
        // Shifts run from 0 to 63, so a number takes at most ten bytes; a tenth that still marks
        // more to follow throws.
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_)
                throw std::invalid_argument("saved state ends early");
            const uint8_t b = *p_++;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        throw std::invalid_argument("saved state holds too long a number");
    }
    // The limit is inclusive, so callers can narrow the result to a smaller type.
    uint64_t get(uint64_t most)
    {
        const uint64_t v = get();
        if (v > most)
            throw std::invalid_argument("saved state holds a value out of range");
        return v;
    }
    int64_t get_signed()
    {
        const uint64_t v = get();
        // Undoes put_signed: 3 gives 1 ^ -1, which is -2.
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }
    bool get_bool() { return get(1) != 0; }
    bool done() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }
    const uint8_t *position() const { return p_; }
    void skip(size_t n)
    {
        // Compared as a count, so p_ never moves past end_ however large n is.
        if (n > left())
            throw std::invalid_argument("saved state ends early");
        p_ += n;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

} // namespace quaverly::host

#endif
