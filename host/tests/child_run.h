// What the host's tests share: a shell command line run with its standard
// output, its exit code (128 + the signal for a death by a signal) and, when
// a file is named, the standard error the command line sent there; the
// scene-import executable run that way; a folder of its own for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hosttest {

struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline CommandRun runCommand(const std::string& command,
                             const std::filesystem::path& errFile = {}) {
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!errFile.empty())
        run.err = readText(errFile);
    return run;
}

// Runs scene-import with 'args' (each quoted) and no standard input, its
// standard error in 'errFile'; 'prefix' and 'suffix' wrap the command line
// (a limit, a pipe).
inline CommandRun runHost(const std::vector<std::string>& args,
                          const std::filesystem::path& errFile, const std::string& prefix = {},
                          const std::string& suffix = {}) {
    std::string command = prefix + "'" SCENE_IMPORT_EXE "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    return runCommand(command + " 2>'" + errFile.string() + "' </dev/null" + suffix, errFile);
}

// A fresh folder named after the test, removed after it.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "_" + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_dir = std::filesystem::temp_directory_path() /
                ("scene_import_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

} // namespace hosttest
