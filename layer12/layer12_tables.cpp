/*
 * Builds the five Layer II allocation tables at compile time and picks one for a frame. Each table
 * is a list of runs of subbands that share a row kind; the rows name step counts, which are turned
 * into indices into the quantisation classes. A static assertion then walks the finished tables,
 * so a wrong row stops the build instead of reaching the decoder.
 */
#include "layer12_tables.h"

#include <initializer_list>

namespace quaverly {
namespace {

// The classes of allocation codes 1, 2, ... of one kind of subband, by levels.
struct row_kind {
    int32_t field_bits;
    // Entry 0 belongs to allocation code 1, as code 0 means no samples. Narrower fields fill only
    // the front, 3 entries for 2 bits, and the rest are zero.
    int32_t levels[15];
};

constexpr row_kind wide_low = {4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}};
constexpr row_kind wide_middle = {4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}};
constexpr row_kind wide_upper = {3, {3, 5, 7, 9, 15, 31, 65535}};
constexpr row_kind wide_top = {2, {3, 5, 65535}};
constexpr row_kind narrow_low = {4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}};
constexpr row_kind narrow_upper = {3, {3, 5, 9, 15, 31, 63, 127}};
constexpr row_kind lsf_low = {4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}};
constexpr row_kind lsf_top = {2, {3, 5, 9}};

constexpr int class_index(int32_t levels)
{
    for (int i = 0; i < quantisation_class_count; ++i)
        if (class_levels[i] == levels)
            return i;
    // Differs from the -1 of code 0 but is negative too, so the assertion below catches it.
    return -2;
}

struct run {
    const row_kind *kind;
    int subbands;
};

constexpr allocation_table make_table(std::initializer_list<run> runs)
{
    allocation_table table{};
    for (const run &r : runs) {
        for (int n = 0; n < r.subbands; ++n) {
            // The subband count doubles as the write position, so runs fill the rows from subband
            // 0 upwards.
            allocation_row &row = table.rows[table.subbands++];
            row.field_bits = r.kind->field_bits;
            for (int code = 0; code < 16; ++code)
                row.class_of[code] = -1;
            // A 2-bit wide_top field has codes 1 to 3 for 3, 5 and 65535 levels, which become
            // classes 0, 1 and 16.
            for (int code = 1; code < (1 << row.field_bits); ++code)
                row.class_of[code] = int8_t(class_index(r.kind->levels[code - 1]));
        }
    }
    return table;
}

} // namespace

// The order is fixed by the numbers select_allocation_table returns. The runs add up to 27, 30, 8,
// 12 and 30 subbands.
constexpr allocation_table allocation_tables[allocation_table_count] = {
    make_table({{&wide_low, 3}, {&wide_middle, 8}, {&wide_upper, 12}, {&wide_top, 4}}),
    make_table({{&wide_low, 3}, {&wide_middle, 8}, {&wide_upper, 12}, {&wide_top, 7}}),
    make_table({{&narrow_low, 2}, {&narrow_upper, 6}}),
    make_table({{&narrow_low, 2}, {&narrow_upper, 10}}),
    make_table({{&lsf_low, 4}, {&narrow_upper, 7}, {&lsf_top, 19}}),
};

namespace {

// Every code an allocation field can hold names a class.
constexpr bool every_code_has_a_class()
{
    for (const allocation_table &t : allocation_tables)
        for (int sb = 0; sb < t.subbands; ++sb)
            for (int code = 1; code < (1 << t.rows[sb].field_bits); ++code)
                if (t.rows[sb].class_of[code] < 0)
                    return false;
    return true;
}
// A row with too few levels for its field width also fails here, since the leftover 0 matches no
// class.
static_assert(every_code_has_a_class(), "an allocation row names a class that does not exist");

} // namespace

int select_allocation_table(int32_t lsf, int32_t bitrate_per_channel, int32_t sample_rate)
{
    if (lsf)
        return 4;
    // The low rates must be sorted out before the 48000 Hz test: 32 kbit/s per channel at 48000 Hz
    // takes table 2, not table 0.
    if (bitrate_per_channel <= 48)
        return sample_rate == 32000 ? 3 : 2;
    if (bitrate_per_channel <= 80 || sample_rate == 48000)
        return 0;
    return 1;
}

} // namespace quaverly
