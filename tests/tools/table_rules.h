// The rules of the float tables whose values need pow, sin, cos, tan or
// sqrt, evaluated with the C library's functions, and the text of the data
// files that keep their values (layer3/tables, synthesis/tables).
#ifndef QUAVERLY_TABLE_RULES_H
#define QUAVERLY_TABLE_RULES_H

#include <string>
#include <vector>

namespace quaverly::rules {

struct float_table {
    std::string name;
    std::vector<int> shape; // one or two dimensions
    std::string rule;       // comment lines of the data file
    std::vector<float> values;
};

struct table_file {
    std::string path; // relative to the source folder
    std::string about;
    std::vector<float_table> tables;
};

std::vector<table_file> table_files();

// The data file: comments, then per table a line "table NAME DIMENSIONS"
// and its values as exact hexadecimal float literals.
std::string file_text(const table_file &file);

// v as "[-]0x1.hhhhhhp[+-]e" ("0x0.hhhhhhp-126" when subnormal): every
// float has exactly one spelling.
std::string hex_float(float v);

} // namespace quaverly::rules

#endif
