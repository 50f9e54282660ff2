// Runs the built halvix-host in a fresh folder per test, as people run it.
#pragma once

#include "host/image/ImageIO.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tool {

namespace fs = std::filesystem;
namespace image = host::image;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

inline std::string slurp(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The lines of the tool's own on stderr ("halvix-host: ..."); the start-up
// console echo may come before them.
inline std::vector<std::string> ownLines(const std::string& err)
{
    std::vector<std::string> own;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("halvix-host: ", 0) == 0)
            own.push_back(line);
    return own;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("halvix-tool-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string& name) const { return dir / name; }

    void write(const std::string& name, const image::Image& picture) const
    {
        image::write(file(name).string(), picture);
    }

    // Runs the tool (`host`, the built one by default) in the fixture
    // folder; `prefix` goes before it on the shell's command line
    // ("ulimit -v 1000 && ", "env NAME=VALUE ").
    Outcome run(const std::string& arguments, const std::string& prefix = "",
                const std::string& host = HALVIX_HOST) const
    {
        Outcome result;
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        std::string command = "cd " + quoted(dir.string()) + " && " + prefix + HALVIX_HOST_RUNNER + quoted(host) + " " +
                              arguments + " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
        int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Files the run left, hidden ones (temporaries) included.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            names.push_back(fs::relative(entry.path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

} // namespace tool
