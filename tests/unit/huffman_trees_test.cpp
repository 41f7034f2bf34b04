/*
 * Checks the serialised code trees and the lookup tables built for the same codes against a text
 * list of code words. code_list parses that list once and shares it between the tests; walk
 * follows a code word down a tree, and look_up follows a bit string through the linked lookup
 * levels. Separate tests cover how table_select values map to codes and linbits, and how a tree's
 * length is derived from its nodes.
 */
#include "../../layer3/huffman_trees.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quaverly {
namespace {

struct listed_code {
    int symbol;
    std::string bits;
};

// The code words of layer3/huffman_codes.txt by table name ("1" .. "24", "A", "B").
std::map<std::string, std::vector<listed_code>> read_code_list()
{
    std::ifstream in(test::source_dir() + "/layer3/huffman_codes.txt");
    std::map<std::string, std::vector<listed_code>> tables;
    std::string line, table;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;)
            f.push_back(s);
        if (f.empty() || f[0][0] == '#')
            continue;
        // Names the table for the code lines that follow, until the next such line.
        if (f[0] == "table") {
            table = f[1];
            continue;
        }
        int symbol = 0;
        // Three fields are x, y and the code word, five are v, w, x, y and the code word. Values 1
        // and 1 of a pair give symbol 17; the quadruple 1 0 1 1 gives 11.
        if (f.size() == 3)
            symbol = std::stoi(f[0]) * 16 + std::stoi(f[1]);
        else if (f.size() == 5)
            symbol = std::stoi(f[0]) * 8 + std::stoi(f[1]) * 4 + std::stoi(f[2]) * 2 + std::stoi(f[3]);
        else
            ADD_FAILURE() << "unexpected line: " << line;
        tables[table].push_back({symbol, f.back()});
    }
    return tables;
}

// The static local is filled on the first call, and later calls return the same map, so references
// into it stay valid for the whole run.
const std::map<std::string, std::vector<listed_code>> &code_list()
{
    static const auto tables = read_code_list();
    return tables;
}

// Follows `bits` from the root; returns the symbol of the leaf reached after
// exactly all bits, or -1 when a leaf comes early or no leaf is reached.
int walk(const int16_t *tree, const std::string &bits)
{
    int at = 0;
    for (char b : bits) {
        if (tree[at] >= 0)
            return -1;
        // In table 1, code word 01 steps from element 0 to 1, where -3 is stored, and then to 1 +
        // 1 + 3 = 5, the leaf 16.
        at += b == '1' ? 1 - tree[at] : 1;
    }
    return tree[at] >= 0 ? tree[at] : -1;
}

const huffman_table &descriptor(const std::string &name)
{
    if (name == "A" || name == "B")
        return count1_tables[name[0] - 'A'];
    return huffman_tables[std::stoi(name)];
}

TEST(HuffmanTrees, ListHasEveryCodeTable)
{
    const auto &tables = code_list();
    // The exact count together with the names below rules out extra tables as well as absent ones.
    // It also fails on an empty list, over which the loops of other tests would pass without
    // checking anything.
    ASSERT_EQ(tables.size(), 17u);
    for (const char *name : {"1", "2", "3", "5", "6", "7", "8", "9", "10", "11", "12", "13", "15", "16",
                             "24", "A", "B"})
        EXPECT_EQ(tables.count(name), 1u) << name;
}

TEST(HuffmanTrees, TableOneSerialisation)
{
    // Each node is followed by its 0-subtree and then its 1-subtree. The root's -5 puts the
    // 1-subtree at element 6, so code word 1 is symbol 0, while 000 runs down to 17 at element 3.
    const int16_t expected[] = {-5, -3, -1, 17, 1, 16, 0};
    ASSERT_EQ(huffman_tree_length(huffman_tables[1].tree), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(huffman_tables[1].tree[i], expected[i]) << "element " << i;
}

TEST(HuffmanTrees, EveryCodeWordDecodesToItsSymbol)
{
    for (const auto &[name, codes] : code_list()) {
        const int16_t *tree = descriptor(name).tree;
        // A binary tree whose inner nodes all have two children has 2n - 1 elements for n leaves:
        // 4 code words make 7. With each word ending on its own leaf, no leaf is left without a
        // listed code.
        EXPECT_EQ(huffman_tree_length(tree), int(2 * codes.size() - 1)) << "table " << name;
        for (const listed_code &c : codes)
            EXPECT_EQ(walk(tree, c.bits), c.symbol) << "table " << name << " code " << c.bits;
    }
}

TEST(HuffmanTrees, TableSelectChoosesCodesAndLinbits)
{
    struct select_case {
        int first, last;     // table_select range
        const char *codes;   // code table, or nullptr for the zero tree
        int linbits[8];      // per select of the range
    };
    // Selects in one range share their code words and differ only in linbits, which are indexed
    // from the start of the range: select 18 takes linbits[2], which is 3.
    const select_case cases[] = {
        {0, 0, nullptr, {0}},
        {4, 4, nullptr, {0}},
        {14, 14, nullptr, {0}},
        {1, 1, "1", {0}},
        {13, 13, "13", {0}},
        {15, 15, "15", {0}},
        {16, 23, "16", {1, 2, 3, 4, 6, 8, 10, 13}},
        {24, 31, "24", {4, 5, 6, 7, 8, 9, 11, 13}},
    };
    for (const auto &c : cases) {
        for (int s = c.first; s <= c.last; ++s) {
            const huffman_table &t = huffman_tables[s];
            EXPECT_EQ(t.linbits, c.linbits[s - c.first]) << "select " << s;
            // The zero tree is one leaf of value 0, so a pair decodes to two zeros without taking
            // a bit.
            if (!c.codes) {
                EXPECT_EQ(huffman_tree_length(t.tree), 1) << "select " << s;
                EXPECT_EQ(t.tree[0], 0) << "select " << s;
                continue;
            }
            for (const listed_code &code : code_list().at(c.codes))
                ASSERT_EQ(walk(t.tree, code.bits), code.symbol) << "select " << s << " code " << code.bits;
        }
    }
    for (int s : {2, 3, 5, 6, 7, 8, 9, 10, 11, 12})
        EXPECT_EQ(huffman_tables[s].linbits, 0) << "select " << s;
    for (const huffman_table &t : count1_tables)
        EXPECT_EQ(t.linbits, 0);
}

// What a lookup makes of the stream `bits`: the bits it takes and the
// values with their signs (complete leaf), or the bits of the code word and
// the symbol (leaf).
struct looked_up {
    bool complete = false;
    int length = 0;
    // Stays -1 for a complete leaf, or becomes -2 if the pair index is inconsistent.
    int symbol = -1;
    int lines[4] = {}; // complete: signed values, x and y (pairs) or v, w, x, y
    int code_length = 0; // complete quadruple leaves: the code word alone
};

looked_up look_up(const huffman_lookup &lookup, bool quadruples, const std::string &bits)
{
    // Reads n bits from position from, first bit highest, as a table index; at() throws if the
    // stream is too short.
    auto index = [&](size_t from, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | (bits.at(from + size_t(i)) == '1');
        return v;
    };
    size_t at = 0;
    int level_bits = lookup.root_bits;
    uint32_t entry = lookup.entries[index(0, level_bits)];
    // A link uses up the whole index of its level, and lengths in the next level count from there.
    // A link after an 8-bit level and a leaf length of 3 make 11 bits. The link flag matters only
    // where complete_length is zero.
    while (!complete_length(entry) && (entry & lookup_link)) {
        at += size_t(level_bits);
        level_bits = subtable_bits(entry);
        entry = lookup.entries[subtable_start(entry) + index(at, level_bits)];
    }
    looked_up r;
    if (complete_length(entry)) {
        r.complete = true;
        r.length = int(at) + complete_length(entry);
        if (quadruples) {
            r.code_length = int(at) + quad_code_length(entry);
            for (int k = 0; k < 4; ++k) {
                const int line = quad_line(entry, k);
                // Codes 2 and 3 are +1 and -1. An unknown code becomes 99, which matches no
                // expected value.
                r.lines[k] = line == 0 ? 0 : line == 2 ? 1 : line == 3 ? -1 : 99;
            }
        } else {
            const int x = pair_x(entry), y = pair_y(entry);
            // Bit 16 is the sign and the low four bits the magnitude, so 19 means -3.
            r.lines[0] = x & 16 ? -(x & 15) : x;
            r.lines[1] = y & 16 ? -(y & 15) : y;
            // The index packs both five-bit values, signs included: x 19 and y 2 give 19 * 32 + 2
            // = 610.
            if (pair_index(entry) != (x << 5 | y))
                r.symbol = -2; // the pair's index disagrees with its values
        }
    } else if (quadruples) {
        r.length = int(at) + quad_code_length(entry);
        r.symbol = leaf_symbol(entry);
    } else {
        r.length = int(at) + leaf_length(entry);
        r.symbol = leaf_symbol(entry);
    }
    return r;
}

// Every code word, followed by every choice of its sign bits and by zeros
// or ones, looks up to its symbol and length; a complete leaf also gives
// the signs, and never for an escape, whose sign follows the escape bits.
TEST(HuffmanTrees, LookupsAgreeWithTheCodeList)
{
    for (const auto &[name, codes] : code_list()) {
        const bool quadruples = name == "A" || name == "B";
        const huffman_lookup &lookup = quadruples ? count1_lookups[name[0] - 'A'] : huffman_lookups[std::stoi(name)];
        // Only these two code tables are used with linbits; elsewhere 15 is an ordinary value and
        // may appear in a complete leaf.
        const bool escapes = name == "16" || name == "24";
        ASSERT_EQ(lookup.root_bits, lookup_root_bits) << "table " << name;
        int longest = 0;
        for (const listed_code &c : codes) {
            longest = std::max(longest, int(c.bits.size()));
            const int value_count = quadruples ? 4 : 2;
            int values[4];
            for (int k = 0; k < value_count; ++k)
                values[k] = quadruples ? c.symbol >> (3 - k) & 1 : k == 0 ? c.symbol >> 4 : c.symbol & 15;
            // Zeros carry no sign bit, so only nonzero values count. With none, the loop below
            // still runs once, for the bare code word.
            int signs = 0;
            for (int k = 0; k < value_count; ++k)
                signs += values[k] != 0;
            for (int pattern = 0; pattern < 1 << signs; ++pattern) {
                for (const char *filler : {"0", "1"}) {
                    std::string bits = c.bits;
                    // The highest pattern bit goes first and belongs to the first nonzero value:
                    // with two signs, pattern 2 makes the first negative and the second positive.
                    for (int k = signs - 1; k >= 0; --k)
                        bits += pattern >> k & 1 ? '1' : '0';
                    // Padding gives the index reads enough bits. Trying both fillers shows that
                    // bits after the code word and signs do not affect the outcome.
                    for (int i = 0; i < 24; ++i)
                        bits += filler;
                    SCOPED_TRACE(testing::Message() << "table " << name << " stream " << bits);
                    const looked_up r = look_up(lookup, quadruples, bits);
                    // Such a leaf covers the code word alone, so its length leaves out the sign
                    // bits.
                    if (!r.complete) {
                        EXPECT_EQ(r.length, int(c.bits.size()));
                        EXPECT_EQ(r.symbol, c.symbol);
                        continue;
                    }
                    EXPECT_FALSE(escapes && (values[0] == 15 || values[1] == 15));
                    EXPECT_EQ(r.length, int(c.bits.size()) + signs);
                    if (quadruples)
                        EXPECT_EQ(r.code_length, int(c.bits.size()));
                    else
                        EXPECT_NE(r.symbol, -2);
                    int sign_bit = signs;
                    for (int k = 0; k < value_count; ++k) {
                        int expected = values[k];
                        // The && moves sign_bit on only for nonzero values, matching the order in
                        // which the signs were appended.
                        if (expected && (pattern >> --sign_bit & 1))
                            expected = -expected;
                        EXPECT_EQ(r.lines[k], expected) << "value " << k;
                    }
                }
            }
        }
        // max_length covers code words only, without sign or escape bits.
        EXPECT_EQ(lookup.max_length, longest) << "table " << name;
    }
}

// Zero root_bits marks a select that has no lookup. The equal entries carry the check of tables 16
// and 24 over to the other selects of their ranges, which the code list does not name.
TEST(HuffmanTrees, TablesWithoutCodeWordsHaveNoLookup)
{
    for (int select : {0, 4, 14})
        EXPECT_EQ(huffman_lookups[select].root_bits, 0) << "select " << select;
    for (int select = 16; select < 24; ++select)
        EXPECT_EQ(huffman_lookups[select].entries, huffman_lookups[16].entries) << "select " << select;
    for (int select = 24; select < 32; ++select)
        EXPECT_EQ(huffman_lookups[select].entries, huffman_lookups[24].entries) << "select " << select;
}

TEST(HuffmanTrees, LengthFollowsTheStructure)
{
    // A single leaf, and a node whose 0-subtree is itself a node.
    const int16_t leaf[] = {5, -1};
    // The root's 0-subtree takes elements 1 to 3 and its 1-subtree is the leaf at 4, hence length
    // 5. The trailing 99, like the -1 after the single leaf, lies outside the tree and must not be
    // counted.
    const int16_t nested[] = {-3, -1, 2, 3, 4, 99};
    EXPECT_EQ(huffman_tree_length(leaf), 1);
    EXPECT_EQ(huffman_tree_length(nested), 5);
}

} // namespace
} // namespace quaverly
