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

// Elements of a tree, for checks.
int huffman_tree_length(const int16_t *tree);

} // namespace quaverly

#endif
