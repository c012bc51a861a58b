#pragma once

// ip(8) run from a test inside its own network namespace (run-in-netns.sh).

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tobrel::test {

using Command = std::vector<std::string>;

// The exit status, or -1 when it could not start or did not exit.
inline int run(const Command& command) {
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void runAll(const std::vector<Command>& commands) {
    for (const auto& command : commands) {
        std::string text;
        for (const auto& word : command) {
            text += word + ' ';
        }
        ASSERT_EQ(run(command), 0) << text;
    }
}

// The links of this process's own namespace (/proc/self/net follows it; /sys/class/net does not).
inline std::vector<std::string> links() {
    std::ifstream dev("/proc/self/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace tobrel::test
