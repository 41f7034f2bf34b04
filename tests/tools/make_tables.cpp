// Writes the data files of the float tables from their rules:
//   make_tables SOURCE_DIR
// Run it only with the C library the files name (glibc 2.36);
// table_data_test checks that the committed files still match.
#include "table_rules.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tables SOURCE_DIR\n");
        return 2;
    }
    for (const auto &file : quaverly::rules::table_files()) {
        const std::string path = std::string(argv[1]) + "/" + file.path;
        std::ofstream out(path, std::ios::binary);
        out << quaverly::rules::file_text(file);
        if (!out.flush()) {
            std::fprintf(stderr, "make_tables: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
