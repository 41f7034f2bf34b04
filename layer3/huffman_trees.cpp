#include "huffman_trees.h"

#include <array>
#include <cstddef>

namespace quaverly {
namespace {

// Tables are named by number (big-value pairs) or by letter (count1
// quadruples); letters get the ids after the 32 table_select values.
constexpr int count1_id_base = 32;

constexpr int table_id(const char *name)
{
    if (name[0] >= 'A' && name[0] <= 'Z')
        return count1_id_base + (name[0] - 'A');
    int id = 0;
    for (; *name; ++name)
        id = id * 10 + (*name - '0');
    return id;
}

struct code_word {
    int table;
    int16_t symbol;
    const char *bits;
};

constexpr code_word code_words[] = {
#define QUAVERLY_CODE(table, symbol, bits) {table_id(#table), symbol, bits},
#include "huffman_codes.inc"
#undef QUAVERLY_CODE
};
constexpr int code_word_count = int(sizeof code_words / sizeof code_words[0]);

constexpr bool is_first_of_its_table(int i)
{
    for (int j = 0; j < i; ++j)
        if (code_words[j].table == code_words[i].table)
            return false;
    return true;
}

constexpr int count_tables()
{
    int n = 0;
    for (int i = 0; i < code_word_count; ++i)
        n += is_first_of_its_table(i);
    return n;
}
constexpr int table_count = count_tables();

// A full binary tree of N leaves has 2N - 1 nodes.
constexpr int pool_size = 2 * code_word_count - table_count;

struct trie_node {
    int child[2];
    int symbol; // -1 for an inner node
};

// Scratch for one table; the largest table has 256 code words.
constexpr int max_trie_nodes = 2 * 256 - 1;
using trie = std::array<trie_node, max_trie_nodes>;

struct tree_pool {
    std::array<int16_t, pool_size> elements;
    std::array<int, table_count> ids;
    std::array<int, table_count> offsets;
};

// Every failed check below calls a function that is not constexpr, which
// stops constant evaluation: a broken code list fails the build instead of
// producing a wrong tree.
void inconsistent_huffman_code_list() {}
constexpr void require(bool ok)
{
    if (!ok)
        inconsistent_huffman_code_list();
}

// Builds the trie of one table's code words; returns its node count.
constexpr int build_trie(int table, trie &nodes)
{
    nodes[0] = {{-1, -1}, -1};
    int used = 1;
    for (const code_word &w : code_words) {
        if (w.table != table)
            continue;
        require(w.bits[0] != '\0');
        int n = 0;
        for (const char *b = w.bits; *b; ++b) {
            require(*b == '0' || *b == '1');
            require(nodes[n].symbol < 0); // no code word is a prefix of another
            const int bit = *b - '0';
            if (nodes[n].child[bit] < 0) {
                require(used < max_trie_nodes);
                nodes[used] = {{-1, -1}, -1};
                nodes[n].child[bit] = used++;
            }
            n = nodes[n].child[bit];
        }
        require(nodes[n].symbol < 0 && nodes[n].child[0] < 0 && nodes[n].child[1] < 0);
        require(w.symbol >= 0);
        nodes[n].symbol = w.symbol;
    }
    return used;
}

// Leaf: its symbol. Inner node: -(length of its 0-subtree), the 0-subtree,
// the 1-subtree. Returns the position after the subtree.
constexpr int serialise(const trie &nodes, int n, std::array<int16_t, pool_size> &out, int at)
{
    const trie_node &node = nodes[n];
    if (node.symbol >= 0) {
        out[at] = int16_t(node.symbol);
        return at + 1;
    }
    require(node.child[0] >= 0 && node.child[1] >= 0); // every code space is used up
    const int zero_end = serialise(nodes, node.child[0], out, at + 1);
    out[at] = int16_t(-(zero_end - (at + 1)));
    return serialise(nodes, node.child[1], out, zero_end);
}

constexpr tree_pool build_pool()
{
    tree_pool pool{};
    trie nodes{};
    int at = 0;
    int t = 0;
    for (int i = 0; i < code_word_count; ++i) {
        if (!is_first_of_its_table(i))
            continue;
        const int table = code_words[i].table;
        const int node_count = build_trie(table, nodes);
        pool.ids[t] = table;
        pool.offsets[t] = at;
        const int end = serialise(nodes, 0, pool.elements, at);
        require(end - at == node_count);
        at = end;
        ++t;
    }
    require(at == pool_size);
    return pool;
}

constexpr tree_pool pool = build_pool();

constexpr const int16_t *tree_of(int table)
{
    for (int t = 0; t < table_count; ++t)
        if (pool.ids[t] == table)
            return pool.elements.data() + pool.offsets[t];
    inconsistent_huffman_code_list();
    return nullptr;
}

// Lookup tables: a root of lookup_root_bits bits; longer code words
// continue in subtables of up to 6 bits.
constexpr int subtable_bits_cap = 6;

constexpr int max_depth(const int16_t *tree, int at)
{
    if (tree[at] >= 0)
        return 0;
    const int zero = max_depth(tree, at + 1);
    const int one = max_depth(tree, at + 1 - tree[at]);
    return 1 + (zero > one ? zero : one);
}

enum class lookup_kind { quadruples, pairs, pairs_with_escape };

constexpr uint32_t leaf(int symbol, int length)
{
    require(length >= 1 && length <= 8);
    return uint32_t((length - 1) << 16 | symbol << 8);
}

// The entry for a code word of `length` bits within a table of `bits`
// bits, at index `suffix` among the 2^(bits - length) that start with it.
// A code word whose sign bits also fit in the table's bits becomes a
// complete leaf, unless it holds an escape (its sign follows the escape).
constexpr uint32_t leaf_entry(lookup_kind kind, int symbol, int length, int bits, int suffix)
{
    int rest = bits - length;
    if (kind == lookup_kind::quadruples) {
        int signs = 0;
        for (int k = 0; k < 4; ++k)
            signs += symbol >> k & 1;
        if (length + signs > bits)
            return uint32_t(length << 16 | symbol << 8);
        int lines = 0;
        for (int k = 0; k < 4; ++k) {
            int line = 0;
            if (symbol & (8 >> k))
                line = 2 | (suffix >> --rest & 1);
            lines = lines << 2 | line;
        }
        return uint32_t(length << 16 | lines << 8 | (length + signs));
    }
    const int x = symbol >> 4;
    const int y = symbol & 15;
    const int signs = (x != 0) + (y != 0);
    if ((kind == lookup_kind::pairs_with_escape && (x == 15 || y == 15)) || length + signs > bits)
        return leaf(symbol, length);
    int signed_x = x, signed_y = y;
    if (x)
        signed_x |= (suffix >> --rest & 1) << 4;
    if (y)
        signed_y |= (suffix >> --rest & 1) << 4;
    return uint32_t((signed_x << 5 | signed_y) << 8 | (length + signs));
}

// Fills the entries of the subtree at `node`, reached by `prefix` (`depth`
// bits) within a table of `bits` bits at `offset`; a node at the table's
// depth opens a subtable at `next_free`. With `out` null only allocates.
constexpr void fill_lookup(lookup_kind kind, const int16_t *tree, int node, int depth, int prefix, int bits,
                           int offset, int &next_free, uint32_t *out)
{
    if (tree[node] >= 0) {
        const int span = 1 << (bits - depth);
        for (int i = 0; out && i < span; ++i)
            out[offset + (prefix << (bits - depth)) + i] = leaf_entry(kind, tree[node], depth, bits, i);
        return;
    }
    if (depth == bits) {
        require(kind != lookup_kind::quadruples);
        const int depth_left = max_depth(tree, node);
        const int sub_bits = depth_left < subtable_bits_cap ? depth_left : subtable_bits_cap;
        const int sub_offset = (next_free + 3) & ~3;
        require(sub_offset < 4 * 256);
        next_free = sub_offset + (1 << sub_bits);
        if (out)
            out[offset + prefix] = lookup_link | uint32_t((sub_bits - 1) << 16 | sub_offset / 4 << 8);
        fill_lookup(kind, tree, node, 0, 0, sub_bits, sub_offset, next_free, out);
        return;
    }
    fill_lookup(kind, tree, node + 1, depth + 1, prefix << 1, bits, offset, next_free, out);
    fill_lookup(kind, tree, node + 1 - tree[node], depth + 1, prefix << 1 | 1, bits, offset, next_free, out);
}

constexpr lookup_kind kind_of(int table)
{
    if (table >= count1_id_base)
        return lookup_kind::quadruples;
    return table == 16 || table == 24 ? lookup_kind::pairs_with_escape : lookup_kind::pairs;
}

// Entries of the lookup of table number t of the pool, written to `out`
// unless it is null.
constexpr int lay_out_lookup(int t, uint32_t *out)
{
    int next_free = 1 << lookup_root_bits;
    fill_lookup(kind_of(pool.ids[t]), pool.elements.data() + pool.offsets[t], 0, 0, 0, lookup_root_bits, 0,
                next_free, out);
    return next_free;
}

constexpr int count_lookup_entries()
{
    int n = 0;
    for (int t = 0; t < table_count; ++t)
        n += lay_out_lookup(t, nullptr);
    return n;
}
constexpr int lookup_pool_size = count_lookup_entries();

struct lookup_pool {
    std::array<uint32_t, lookup_pool_size> entries;
    std::array<int, table_count> offsets;
};

constexpr lookup_pool build_lookups()
{
    lookup_pool lookups{};
    int at = 0;
    for (int t = 0; t < table_count; ++t) {
        lookups.offsets[t] = at;
        at += lay_out_lookup(t, lookups.entries.data() + at);
    }
    require(at == lookup_pool_size);
    return lookups;
}

constexpr lookup_pool lookups = build_lookups();

constexpr huffman_lookup lookup_of(int table)
{
    for (int t = 0; t < table_count; ++t)
        if (pool.ids[t] == table)
            return {lookup_root_bits, max_depth(pool.elements.data() + pool.offsets[t], 0),
                    lookups.entries.data() + lookups.offsets[t]};
    inconsistent_huffman_code_list();
    return {};
}

// Tables 0, 4 and 14 decode the pair (0, 0) without reading a bit.
constexpr int16_t zero_tree[1] = {0};

// Their lookup is never read: decoders check root_bits first.
constexpr uint32_t zero_lookup[1] = {0};

constexpr int linbits_16_23[8] = {1, 2, 3, 4, 6, 8, 10, 13};
constexpr int linbits_24_31[8] = {4, 5, 6, 7, 8, 9, 11, 13};

constexpr huffman_table big_value_table(int select)
{
    if (select >= 24)
        return {linbits_24_31[select - 24], tree_of(24)};
    if (select >= 16)
        return {linbits_16_23[select - 16], tree_of(16)};
    if (select == 0 || select == 4 || select == 14)
        return {0, zero_tree};
    return {0, tree_of(select)};
}

constexpr huffman_lookup big_value_lookup(int select)
{
    if (select >= 24)
        return lookup_of(24);
    if (select >= 16)
        return lookup_of(16);
    if (select == 0 || select == 4 || select == 14)
        return {0, 0, zero_lookup};
    return lookup_of(select);
}

} // namespace

const huffman_table huffman_tables[32] = {
    big_value_table(0),  big_value_table(1),  big_value_table(2),  big_value_table(3),
    big_value_table(4),  big_value_table(5),  big_value_table(6),  big_value_table(7),
    big_value_table(8),  big_value_table(9),  big_value_table(10), big_value_table(11),
    big_value_table(12), big_value_table(13), big_value_table(14), big_value_table(15),
    big_value_table(16), big_value_table(17), big_value_table(18), big_value_table(19),
    big_value_table(20), big_value_table(21), big_value_table(22), big_value_table(23),
    big_value_table(24), big_value_table(25), big_value_table(26), big_value_table(27),
    big_value_table(28), big_value_table(29), big_value_table(30), big_value_table(31),
};

const huffman_table count1_tables[2] = {
    {0, tree_of(table_id("A"))},
    {0, tree_of(table_id("B"))},
};

const huffman_lookup huffman_lookups[32] = {
    big_value_lookup(0),  big_value_lookup(1),  big_value_lookup(2),  big_value_lookup(3),
    big_value_lookup(4),  big_value_lookup(5),  big_value_lookup(6),  big_value_lookup(7),
    big_value_lookup(8),  big_value_lookup(9),  big_value_lookup(10), big_value_lookup(11),
    big_value_lookup(12), big_value_lookup(13), big_value_lookup(14), big_value_lookup(15),
    big_value_lookup(16), big_value_lookup(17), big_value_lookup(18), big_value_lookup(19),
    big_value_lookup(20), big_value_lookup(21), big_value_lookup(22), big_value_lookup(23),
    big_value_lookup(24), big_value_lookup(25), big_value_lookup(26), big_value_lookup(27),
    big_value_lookup(28), big_value_lookup(29), big_value_lookup(30), big_value_lookup(31),
};

const huffman_lookup count1_lookups[2] = {
    lookup_of(table_id("A")),
    lookup_of(table_id("B")),
};

int huffman_tree_length(const int16_t *tree)
{
    // Each inner node opens two subtrees in place of one; each leaf closes one.
    int open = 1;
    int n = 0;
    while (open > 0)
        open += tree[n++] < 0 ? 1 : -1;
    return n;
}

} // namespace quaverly
