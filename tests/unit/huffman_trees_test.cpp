#include "../../layer3/huffman_trees.h"

#include "test_support.h"

#include <gtest/gtest.h>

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
        if (f[0] == "table") {
            table = f[1];
            continue;
        }
        int symbol = 0;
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
    ASSERT_EQ(tables.size(), 17u);
    for (const char *name : {"1", "2", "3", "5", "6", "7", "8", "9", "10", "11", "12", "13", "15", "16",
                             "24", "A", "B"})
        EXPECT_EQ(tables.count(name), 1u) << name;
}

TEST(HuffmanTrees, TableOneSerialisation)
{
    const int16_t expected[] = {-5, -3, -1, 17, 1, 16, 0};
    ASSERT_EQ(huffman_tree_length(huffman_tables[1].tree), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(huffman_tables[1].tree[i], expected[i]) << "element " << i;
}

TEST(HuffmanTrees, EveryCodeWordDecodesToItsSymbol)
{
    for (const auto &[name, codes] : code_list()) {
        const int16_t *tree = descriptor(name).tree;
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

TEST(HuffmanTrees, LengthFollowsTheStructure)
{
    // A single leaf, and a node whose 0-subtree is itself a node.
    const int16_t leaf[] = {5, -1};
    const int16_t nested[] = {-3, -1, 2, 3, 4, 99};
    EXPECT_EQ(huffman_tree_length(leaf), 1);
    EXPECT_EQ(huffman_tree_length(nested), 5);
}

} // namespace
} // namespace quaverly
