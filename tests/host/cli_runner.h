// Runs the quaverly tool as a real process in a folder of its own, for the
// end-to-end tests.
#ifndef QUAVERLY_TESTS_CLI_RUNNER_H
#define QUAVERLY_TESTS_CLI_RUNNER_H

#include "quaverly/stream_decoder.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quaverly::test {

// Runs shell commands for the tests and gathers what they leave behind. The fixture gives each
// test an empty folder, its helpers put input streams there, and the runner has the shell save the
// tool's output, errors and exit status in files beside that folder, then reads them back into
// this struct. The code stays -1 when the shell command as a whole fails, for example because the
// folder cannot be entered.
struct result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string &s)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: a'b becomes 'a'\''b'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string as_text(const bytes &b) { return std::string(b.begin(), b.end()); }

inline bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline uint32_t le32(const bytes &b, size_t at)
{
    // There is no bounds check, so the caller must know that at + 4 bytes are present.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Lines of `text` that contain `what`.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &what)
{
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(what) != std::string::npos)
            found.push_back(line);
        // After a last line without a newline this gives size + 1, which ends the loop.
        start = end + 1;
    }
    return found;
}

class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folders.
        dir_ = testing::TempDir() + "/quaverly_cli_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(dir_) + " && mkdir -p " + shell_quote(dir_)).c_str()), 0);
    }
    void TearDown() override
    {
        // The * stands outside the quotes so that the shell expands it to .stdout and .stderr.
        std::system(("rm -rf " + shell_quote(dir_) + " " + shell_quote(dir_) + ".std* " + shell_quote(dir_) +
                     ".exit_code")
                        .c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string stream(const std::string &name, const bytes &content) const
    {
        write_bytes(path(name), content);
        return path(name);
    }

    // Runs the tool through the shell in the test's folder; `shell_tail` may
    // add redirections or a pipe. Standard output and error are captured
    // outside the folder unless `shell_tail` redirects them.
    result run(const std::string &arguments, const std::string &shell_tail = "") const
    {
        const std::string out = dir_ + ".stdout";
        const std::string err = dir_ + ".stderr";
        const std::string rc = dir_ + ".exit_code";
        const bool own_out = shell_tail.find('>') != std::string::npos &&
                             shell_tail.find("2>") == std::string::npos;
        const bool own_err = shell_tail.find("2>") != std::string::npos;
        // The exit status is saved inside the braces, so with a tail such as "| cat > f" it is
        // still the tool's and not that of cat.
        const std::string command = "cd " + shell_quote(dir_) + " && { " + shell_quote(QUAVERLY_TOOL) + " " +
                                    arguments + (own_err ? "" : " 2>" + shell_quote(err)) +
                                    (own_out ? "" : " >" + shell_quote(out)) + "; echo $? >" +
                                    shell_quote(rc) + "; } " + shell_tail;
        std::remove(out.c_str());
        std::remove(err.c_str());
        if (std::system(command.c_str()) != 0)
            return {};
        result r;
        r.code = std::atoi(as_text(read_bytes(rc)).c_str());
        r.out = as_text(read_bytes(out));
        r.err = as_text(read_bytes(err));
        return r;
    }

    std::string dir_;
};

} // namespace quaverly::test

#endif
