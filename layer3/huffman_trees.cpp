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

// Tables 0, 4 and 14 decode the pair (0, 0) without reading a bit.
constexpr int16_t zero_tree[1] = {0};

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
