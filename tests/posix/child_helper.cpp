// A stand-in child for the process adapter's tests: reports what it received, in a form the test
// can compare byte for byte.
//   fds           one "N:target" line per open descriptor
//   signals       the SigBlk and SigIgn lines of /proc/self/status
//   args          every argv entry, each followed by a NUL
//   env           every environment entry, each followed by a NUL
//   bytes COUNT [PIPE]   COUNT bytes of the pattern i % 251, then exit 0; with PIPE, first grows
//                        the pipe on standard output to PIPE bytes, so all of it fits at once
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int listDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 3;
    }
    const int own = dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
            fds.push_back(std::atoi(entry->d_name));
        }
    }
    closedir(dir);
    for (const int fd : fds) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        std::cout << fd << ':' << (length > 0 ? target : "?") << '\n';
    }
    return 0;
}

int listSignals() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            std::cout << line << '\n';
        }
    }
    return 0;
}

int writeTexts(char** texts) {
    for (; *texts != nullptr; ++texts) {
        std::cout.write(*texts, static_cast<std::streamsize>(std::strlen(*texts) + 1));
    }
    return 0;
}

int writeBytes(unsigned long count) {
    std::string chunk;
    for (unsigned long i = 0; i < count; ++i) {
        chunk.push_back(static_cast<char>(i % 251));
    }
    std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fds") {
        return listDescriptors();
    }
    if (mode == "signals") {
        return listSignals();
    }
    if (mode == "args") {
        return writeTexts(argv);
    }
    if (mode == "env") {
        return writeTexts(environ);
    }
    if (mode == "bytes" && argc > 3 && fcntl(1, F_SETPIPE_SZ, std::atoi(argv[3])) < 0) {
        return 3;
    }
    if (mode == "bytes" && argc > 2) {
        return writeBytes(std::strtoul(argv[2], nullptr, 10));
    }
    return 2;
}
