// Fingerprints of the PCM of every Layer I/II compliance stream. The
// arithmetic is fixed to the last bit, so every build must reproduce them.
// QUAVERLY_RECORD_LAYER12_GOLDEN=<file> writes the current fingerprints there.
#include "../../decoder/dispatch.h"
#include "layer12_host.h"
#include "sha256.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace quaverly::test;

// One line of the golden file without its stream name: the SHA-256 of the samples in hex, and
// their size in bytes.
struct fingerprint {
    std::string pcm;
    size_t pcm_bytes = 0;
};

std::string golden_file() { return source_dir() + "/tests/layer12/golden_pcm.txt"; }

std::vector<std::string> layer12_streams(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes before the suffix comparison because size() - 4 would wrap for
            // a shorter name and compare would throw. Streams that start with "l3-" are left out.
            // A folder that cannot be opened gives an empty list.
            if ((name.rfind("l1-", 0) == 0 || name.rfind("l2-", 0) == 0) && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".bit") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Layer12GoldenPcm, EveryStreamDecodesToItsRecordedFingerprint)
{
    const std::string dir = layer12_vectors_dir();
    if (dir.empty()) {
        if (running_in_ci())
            FAIL() << "Layer I/II vectors missing";
        GTEST_SKIP() << "Layer I/II vectors missing";
    }
    std::map<std::string, fingerprint> current;
    for (const std::string &name : layer12_streams(dir)) {
        const std::vector<uint8_t> stream = read_file(dir + "/" + name);
        const layer12_stream d = decode_layer12_stream(stream);
        // The switch stays on until it is turned off again, so it has to be reset before the next
        // stream, whose first decode must run on the default paths.
        quaverly::force_portable_paths(true);
        const layer12_stream portable = decode_layer12_stream(stream);
        quaverly::force_portable_paths(false);
        EXPECT_EQ(d.pcm, portable.pcm) << name << ": the portable paths give other samples";
        // The hash covers the samples as they lie in memory, two bytes each, so 1152 samples count
        // as 2304 bytes. The default decode is the one recorded.
        current[name] = {sha256_hex(d.pcm.data(), d.pcm.size() * 2), d.pcm.size() * 2};
    }
    // Stops before the recording branch, so a folder without streams cannot overwrite the golden
    // file with an empty list.
    ASSERT_FALSE(current.empty());

    // Recording ends in a skip, so such a run compares nothing with the old fingerprints.
    if (const char *record = std::getenv("QUAVERLY_RECORD_LAYER12_GOLDEN")) {
        std::ofstream out(record);
        out << "# stream  sha256(pcm)  pcm-bytes\n";
        for (const auto &[name, f] : current)
            out << name << ' ' << f.pcm << ' ' << f.pcm_bytes << '\n';
        GTEST_SKIP() << "recorded fingerprints to " << record;
    }

    std::map<std::string, fingerprint> golden;
    std::ifstream in(golden_file());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        fingerprint f;
        fields >> name >> f.pcm >> f.pcm_bytes;
        // If a name is listed twice, the later line wins.
        golden[name] = f;
    }
    ASSERT_FALSE(golden.empty()) << "no fingerprints in " << golden_file();
    for (const auto &[name, f] : current) {
        SCOPED_TRACE(name);
        const auto it = golden.find(name);
        ASSERT_NE(it, golden.end()) << "stream has no recorded fingerprint";
        EXPECT_EQ(f.pcm_bytes, it->second.pcm_bytes);
        EXPECT_EQ(f.pcm, it->second.pcm);
    }
    // The loop above finds streams without a fingerprint; this one finds fingerprints whose stream
    // has gone, so the two sets of names must be equal.
    for (const auto &[name, f] : golden)
        EXPECT_TRUE(current.count(name)) << name << " is recorded but was not found";
}

} // namespace
