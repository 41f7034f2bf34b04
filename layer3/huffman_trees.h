// Serialised Huffman trees: a leaf (>= 0) holds its symbol; an inner node -k
// is followed by its 0-subtree of k elements and then its 1-subtree.
#ifndef QUAVERLY_HUFFMAN_TREES_H
#define QUAVERLY_HUFFMAN_TREES_H

#include <cstdint>

namespace quaverly {

struct huffman_table {
    int32_t linbits;
    const int16_t *tree;
};

extern const huffman_table huffman_tables[32]; // by table_select
extern const huffman_table count1_tables[2];   // by count1table_select

// The same code words as lookup tables. The next `root_bits` bits of the
// stream index the root table; an entry of 32 bits is one of
// - a complete leaf: bits 0-5 hold the bits it takes (1-8), code word and
//   sign bits, so that a shift by the entry itself consumes them, and bits
//   8-19 its values with their signs: for a big-value pair x and y as
//   magnitude | 16 when negative in bits 13-17 and 8-12 (bits 8-17 index
//   signed_pow43_pairs, nothing lies above them); for a quadruple v, w, x, y
//   in bit pairs from bit 15 down (high bit: non-zero, low bit: negative)
//   and the bits of the code word alone in bits 16-19;
// - a leaf (bits 0-5 zero), for a code word whose signs do not fit in the
//   table or that holds an escape: for a pair, bit 19 clear, the symbol in
//   bits 8-15 and the bits of the code word within the table, less one, in
//   bits 16-18; for a quadruple, the symbol in bits 8-11 and the bits of the
//   code word in bits 16-19;
// - a link (pairs only; bits 0-5 zero, bit 19 set) to a subtable of
//   (bits 16-18) + 1 bits, 4 * (bits 8-15) entries from the start of the
//   table, indexed by the bits after those the table took.
struct huffman_lookup {
    int32_t root_bits;  // 0 for the tables that read no bits (0, 4, 14)
    int32_t max_length; // of the longest code word
    const uint32_t *entries;
};

constexpr int lookup_root_bits = 8; // root_bits of every table that reads bits

constexpr int complete_length(uint32_t entry) { return entry & 63; }
constexpr int pair_index(uint32_t entry) { return entry >> 8; } // of a complete pair leaf
constexpr int pair_x(uint32_t entry) { return (entry >> 13) & 31; }
constexpr int pair_y(uint32_t entry) { return (entry >> 8) & 31; }
constexpr int quad_lines(uint32_t entry) { return (entry >> 8) & 0xff; }
constexpr int quad_code_length(uint32_t entry) { return (entry >> 16) & 15; }
constexpr int quad_line(uint32_t entry, int k) { return (entry >> (14 - 2 * k)) & 3; } // k = 0..3: v, w, x, y

constexpr uint32_t lookup_link = 1 << 19;
constexpr int leaf_symbol(uint32_t entry) { return (entry >> 8) & 0xff; }
constexpr int leaf_length(uint32_t entry) { return ((entry >> 16) & 7) + 1; }
constexpr int subtable_bits(uint32_t entry) { return ((entry >> 16) & 7) + 1; }
constexpr int subtable_start(uint32_t entry) { return 4 * ((entry >> 8) & 0xff); }

extern const huffman_lookup huffman_lookups[32]; // by table_select
extern const huffman_lookup count1_lookups[2];   // by count1table_select

// Elements of a tree, for checks.
int huffman_tree_length(const int16_t *tree);

} // namespace quaverly

#endif
