// Fingerprints of the PCM and of the diagnostics of every compliance stream
// and of the project's own test streams, recorded from the plain reference
// implementation of the arithmetic. Faster code must reproduce them bit for
// bit. QUAVERLY_RECORD_GOLDEN=<file> writes the current fingerprints there.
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

struct fingerprint {
    std::string pcm, diagnostics;
    size_t pcm_bytes = 0;
    bool operator==(const fingerprint &o) const
    {
        return pcm == o.pcm && diagnostics == o.diagnostics && pcm_bytes == o.pcm_bytes;
    }
};

// Decodes the whole stream and hashes the samples as they lie in memory. The factor 2 turns a
// count of 16-bit samples into bytes.
fingerprint fingerprint_of(const std::string &path)
{
    const decoded_stream d = decode_stream(read_file(path));
    return {sha256_hex(d.pcm.data(), d.pcm.size() * 2), sha256_hex(d.diagnostics.data(), d.diagnostics.size()),
            d.pcm.size() * 2};
}

// Gives bare file names in sorted order, since `readdir` promises none. A name must be longer than
// the suffix, so a file called just ".bit" is passed over. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> files_with_suffix(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string golden_file() { return source_dir() + "/tests/decoder/golden_pcm.txt"; }

// A file that cannot be opened gives an empty map, which the caller turns into a failure. Should a
// name occur twice, the later line wins.
std::map<std::string, fingerprint> read_golden()
{
    std::map<std::string, fingerprint> golden;
    std::ifstream in(golden_file());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        fingerprint f;
        // Fields are split at white space, so a stream name must not contain any.
        fields >> name >> f.pcm >> f.diagnostics >> f.pcm_bytes;
        golden[name] = f;
    }
    return golden;
}

TEST(GoldenPcm, Sha256KnownAnswers)
{
    EXPECT_EQ(sha256_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length
    // (56 + 1 + 8 = 65), so a second block is needed.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex(two_blocks.data(), two_blocks.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(GoldenPcm, EveryStreamDecodesToItsRecordedFingerprint)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    // The prefixes keep equal file names from the two directories apart and keep local paths out
    // of the recorded file. The map also fixes the order in which the streams are recorded.
    std::map<std::string, std::string> paths;
    for (const std::string &name : files_with_suffix(dir, ".bit"))
        paths["vectors/" + name] = dir + "/" + name;
    const std::string streams = source_dir() + "/tests/streams";
    for (const std::string &name : files_with_suffix(streams, ".mp3"))
        paths["streams/" + name] = streams + "/" + name;

    // Recording compares nothing, so it ends as skipped instead of passed. The heading line starts
    // with '#', which `read_golden` passes over.
    if (const char *record = std::getenv("QUAVERLY_RECORD_GOLDEN")) {
        std::ofstream out(record);
        out << "# stream  sha256(pcm)  sha256(stdout)  pcm-bytes\n";
        for (const auto &[name, path] : paths) {
            const fingerprint f = fingerprint_of(path);
            out << name << ' ' << f.pcm << ' ' << f.diagnostics << ' ' << f.pcm_bytes << '\n';
        }
        GTEST_SKIP() << "recorded fingerprints to " << record;
    }

    const std::map<std::string, fingerprint> golden = read_golden();
    ASSERT_FALSE(golden.empty()) << "no fingerprints in " << golden_file();
    for (const auto &[name, path] : paths) {
        SCOPED_TRACE(name);
        const auto it = golden.find(name);
        // A stream without a record ends the test here, as there is nothing to compare with.
        // Differences in the fingerprints below are reported and the loop goes on.
        ASSERT_NE(it, golden.end()) << "stream has no recorded fingerprint";
        const fingerprint f = fingerprint_of(path);
        EXPECT_EQ(f.pcm_bytes, it->second.pcm_bytes);
        EXPECT_EQ(f.pcm, it->second.pcm);
        EXPECT_EQ(f.diagnostics, it->second.diagnostics);
    }
    // The loop above finds streams without a record; this one finds records without a stream. Both
    // must hold, so adding, renaming or removing a stream calls for a change to the golden file.
    for (const auto &[name, f] : golden)
        EXPECT_TRUE(paths.count(name)) << name << " is recorded but was not found";
}

} // namespace
