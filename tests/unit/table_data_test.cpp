// The float tables kept as data: the committed files are what the rules give
// with glibc 2.36's libm, and the library holds exactly the files' values.
#include "../../layer3/layer3_tables.h"
#include "../../synthesis/synthesis_tables.h"
#include "table_rules.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

namespace quaverly {
namespace {

// A view that does not own its floats; count is in floats, not bytes.
struct library_table {
    const float *values;
    size_t count;
};

// Taking the table by reference keeps its array type, so sizeof covers the whole of it, and a
// nested array becomes one flat run in row order. The table must consist of floats only.
template <class T> library_table entry(const T &table)
{
    return {reinterpret_cast<const float *>(&table), sizeof table / sizeof(float)};
}

// Maps the names used on the "table" lines of the committed files to the library's arrays. The
// cosine lengths are written out because the elements of cosine_tables share one type, so sizeof
// could not tell 16 values from 1.
const std::map<std::string, library_table> &library_tables()
{
    static const std::map<std::string, library_table> tables = {
        {"gain_table", entry(gain_table)},
        {"pow43_table", entry(pow43_table)},
        {"is_left", entry(is_left)},
        {"is_right", entry(is_right)},
        {"is_left_ms", entry(is_left_ms)},
        {"is_right_ms", entry(is_right_ms)},
        {"is_left_lsf", entry(is_left_lsf)},
        {"is_right_lsf", entry(is_right_lsf)},
        {"is_left_lsf_ms", entry(is_left_lsf_ms)},
        {"is_right_lsf_ms", entry(is_right_lsf_ms)},
        {"alias_cs", entry(alias_cs)},
        {"alias_ca", entry(alias_ca)},
        {"imdct_window", entry(imdct_window)},
        {"imdct36_cos", entry(imdct36_cos)},
        {"imdct36_twiddle", entry(imdct36_twiddle)},
        {"imdct12_twiddle", entry(imdct12_twiddle)},
        {"imdct12_cos", entry(imdct12_cos)},
        {"cosine_16", {cosine_tables[0], 16}},
        {"cosine_8", {cosine_tables[1], 8}},
        {"cosine_4", {cosine_tables[2], 4}},
        {"cosine_2", {cosine_tables[3], 2}},
        {"cosine_1", {cosine_tables[4], 1}},
    };
    return tables;
}

std::string committed_text(const rules::table_file &file)
{
    const std::vector<uint8_t> bytes = test::read_file(test::source_dir() + "/" + file.path);
    return std::string(bytes.begin(), bytes.end());
}

// Compares representations because == would accept 0.0f for -0.0f.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TableData, HexadecimalSpellingIsExact)
{
    const float cases[] = {0.0f, -0.0f, 1.0f, -0.5f, 0.1f, 3.40282347e38f, std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(), -1.17549421e-38f /* largest subnormal */,
                           6.1232340e-17f, 165516.781f};
    for (float v : cases) {
        const std::string text = rules::hex_float(v);
        EXPECT_TRUE(same_bits(std::strtof(text.c_str(), nullptr), v)) << text;
    }
    // Six hexadecimal digits give 24 bits for a 23-bit fraction, so the last digit is even.
    // Subnormals keep the exponent -126 with a leading 0: 0x0.000002 is 2^-23, which makes the
    // smallest one 2^-149.
    EXPECT_EQ(rules::hex_float(1.0f), "0x1.000000p+0");
    EXPECT_EQ(rules::hex_float(-0.75f), "-0x1.800000p-1");
    EXPECT_EQ(rules::hex_float(std::numeric_limits<float>::denorm_min()), "0x0.000002p-126");
}

// Every committed value, read back with strtof, is the float the library
// holds, bit for bit, and every table of the library is in the files.
TEST(TableData, LibraryHoldsTheCommittedValues)
{
    // Counts the "table" lines met for each name, over all files.
    std::map<std::string, int> seen;
    for (const rules::table_file &file : rules::table_files()) {
        std::istringstream text(committed_text(file));
        ASSERT_FALSE(text.str().empty()) << file.path;
        std::string line, name;
        // name and index outlive a line: a table's values may spread over many lines, and only the
        // next "table" line starts the count again.
        size_t index = 0;
        while (std::getline(text, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string field;
            fields >> field;
            if (field == "table") {
                fields >> name;
                index = 0;
                // Stops the test before an unknown name reaches at() below, which would throw.
                ASSERT_TRUE(library_tables().count(name)) << file.path << ": unknown table " << name;
                ++seen[name];
                continue;
            }
            const library_table &table = library_tables().at(name);
            // The first field was already read to test for "table", so it is handled before the
            // next one is fetched.
            do {
                // Must be fatal: a table with too many values in the file would otherwise be
                // compared past the end of the library's array.
                ASSERT_LT(index, table.count) << name;
                const float value = std::strtof(field.c_str(), nullptr);
                EXPECT_TRUE(same_bits(value, table.values[index]))
                    << name << "[" << index << "]: file " << field << ", library "
                    << rules::hex_float(table.values[index]);
                ++index;
            } while (fields >> field);
        }
    }
    // Looking up a name that never appeared inserts 0, so a missing table fails here just as a
    // repeated one does with 2.
    for (const auto &t : library_tables())
        EXPECT_EQ(seen[t.first], 1) << t.first;
}

TEST(TableData, CommittedFilesAreWhatTheRulesGive)
{
#ifdef __GLIBC__
    // Asks the C library in use at run time, which can be newer than the headers the test was
    // built with.
    const std::string libc = gnu_get_libc_version();
#else
    const std::string libc = "not glibc";
#endif
    // Another libm may round the last bit of a result differently, so a mismatch there would say
    // nothing about the files. The "not glibc" text lands here too.
    if (libc != "2.36")
        GTEST_SKIP() << "the committed tables hold the values of glibc 2.36's libm; this C library is " << libc;
    for (const rules::table_file &file : rules::table_files()) {
        const std::string expected = rules::file_text(file);
        const std::string committed = committed_text(file);
        if (committed == expected)
            continue;
        // The texts differ, so walk both together to the first unequal line. If one simply ends
        // early, line is one past the shared part: after 3 equal lines it is 4.
        std::istringstream a(committed), b(expected);
        std::string line_a, line_b;
        int line = 1;
        while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b)
            ++line;
        // Not fatal, so the remaining files are still compared and one run names each file that
        // differs.
        ADD_FAILURE() << file.path << " differs from its rules from line " << line << ": '" << line_a
                      << "' where the rules give '" << line_b << "' (make_tables SOURCE_DIR, built in tests/tools, writes the files)";
    }
}

} // namespace
} // namespace quaverly
