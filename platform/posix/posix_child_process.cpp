#include "platform/posix/posix_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace tobrel {
namespace {

template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F action) : f(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { f(); }

  private:
    F f;
};

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage, so C++ cannot link to it.
int openPidFd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

bool isPassableName(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && !holdsNul(name);
}

// What the child's envp points into: the inherited strings themselves (glibc never frees a string
// the environment held) and our own NAME=VALUE texts.
struct ChildEnvironment {
    ChildEnvironment() = default;
    // Moved only: a move hands over the strings where they are, a copy would leave `envp`
    // pointing into the original's.
    ChildEnvironment(ChildEnvironment&&) = default;
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    std::vector<std::string> own;
    std::vector<char*> envp;  // ends in nullptr
};

// The inherited environment without the names that `extra` sets, then `extra` with only the last
// pair of each name; nothing if some pair cannot be expressed as NAME=VALUE.
std::optional<ChildEnvironment> childEnvironment(const ChildProcess::Environment& extra) {
    for (const auto& [name, value] : extra) {
        if (!isPassableName(name) || holdsNul(value)) {
            return std::nullopt;
        }
    }
    const auto setByExtra = [&](std::string_view name, std::size_t from) {
        return std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(from), extra.end(),
                           [&](const auto& pair) { return pair.first == name; });
    };
    ChildEnvironment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!setByExtra(text.substr(0, text.find('=')), 0)) {
            environment.envp.push_back(*entry);
        }
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (!setByExtra(extra[i].first, i + 1)) {
            environment.own.push_back(extra[i].first + '=' + extra[i].second);
        }
    }
    // Only now: `own` no longer moves its strings.
    for (std::string& text : environment.own) {
        environment.envp.push_back(text.data());
    }
    environment.envp.push_back(nullptr);
    return environment;
}

void signalStop(int eventFd) {
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The exit status, -1 when a signal ended the child (or it was reaped elsewhere). Blocks unless
// `options` holds WNOHANG, in which case nothing means the child still runs.
std::optional<int> reap(pid_t pid, int options) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        return std::nullopt;
    }
    if (result < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OutputReader {
  public:
    explicit OutputReader(int source) : fd(source) {}

    // One read of what is there. False at end of file or on an error that ends reading.
    bool readSome() {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            keep(static_cast<std::size_t>(count));
            return true;
        }
        return count < 0 && (errno == EINTR || errno == EAGAIN);
    }

    // Takes what lies in the pipe now. Once the child has exited, that holds the rest of its
    // output; later bytes come from processes it left behind, which must not hold us up.
    void drain() {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) < 0) {
            pending = static_cast<int>(buffer.size());
        }
        std::size_t left = static_cast<std::size_t>(std::max(pending, 0));
        while (left > 0) {
            const ssize_t count = ::read(fd, buffer.data(), std::min(left, buffer.size()));
            if (count > 0) {
                keep(static_cast<std::size_t>(count));
                left -= std::min(left, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
    }

    std::string take() { return std::move(output); }

  private:
    void keep(std::size_t count) {
        const std::size_t room = PosixChildProcess::outputLimit - output.size();
        output.append(buffer.data(), std::min(count, room));
    }

    int fd;
    // Ping writes a few hundred bytes. On the stack and not zeroed: a zeroed 64 KiB heap block
    // taken and given back at every run cost about as much as reading the output itself.
    std::array<char, 16 * 1024> buffer;
    std::string output;
};

using Steady = std::chrono::steady_clock;

// When a run must end whatever the child does; none without a time limit.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds timeLimit)
        : limited(timeLimit != ChildProcess::noTimeLimit),
          at(limited ? Steady::now() + std::max(timeLimit, std::chrono::milliseconds{0})
                     : Steady::time_point::max()) {}

    // How long poll may wait, at most `longest` (-1: no bound); nothing once the time is up.
    std::optional<int> pollTimeoutMs(int longest) const {
        if (!limited) {
            return longest;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Steady::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const int leftMs = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        return longest < 0 ? leftMs : std::min(longest, leftMs);
    }

  private:
    bool limited;
    Steady::time_point at;
};

// argv, `executable` first, pointing into the caller's strings; nothing when one of them cannot
// be passed.
std::optional<std::vector<char*>> argumentPointers(const std::string& executable,
                                                   const std::vector<std::string>& arguments) {
    if (executable.empty() || executable.front() != '/' || holdsNul(executable) ||
        std::any_of(arguments.begin(), arguments.end(), holdsNul)) {
        return std::nullopt;
    }
    // posix_spawn takes char* const[] but never writes through it.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

struct OutputPipe {
    UniqueFd readEnd;   // ours, non-blocking
    UniqueFd writeEnd;  // the child's standard output, blocking
};

std::optional<OutputPipe> openOutputPipe() {
    // Every descriptor is close-on-exec from birth: another thread may be spawning at this moment.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) {
        return std::nullopt;
    }
    OutputPipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    // Only our end: the child's end must stay blocking for the child.
    const int flags = ::fcntl(pipe.readEnd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.readEnd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return std::nullopt;
    }
    return pipe;
}

// Starts the child with `output` as its standard output; its pid, or nothing when it did not
// start.
std::optional<pid_t> spawnChild(const std::string& executable, const std::vector<char*>& argv,
                                const std::vector<char*>& envp, int output) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    const ScopeExit destroyActions([&] { ::posix_spawn_file_actions_destroy(&actions); });
    // dup2 comes first: the pipe's end may itself be 0 or 2 when this process runs with those
    // closed. Closing everything from 3 up also covers descriptors that libraries opened without
    // close-on-exec.
    if (::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
            0 ||
        ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) != 0) {
        return std::nullopt;
    }

    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        return std::nullopt;
    }
    const ScopeExit destroyAttributes([&] { ::posix_spawnattr_destroy(&attributes); });
    // The calling thread may block signals or the program ignore SIGPIPE; the child must not
    // inherit either. Its own process group lets a stop reach whatever it started.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    if (::posix_spawnattr_setsigdefault(&attributes, &all) != 0 ||
        ::posix_spawnattr_setsigmask(&attributes, &none) != 0 ||
        ::posix_spawnattr_setpgroup(&attributes, 0) != 0 ||
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETPGROUP) != 0) {
        return std::nullopt;
    }

    // glibc starts the child with CLONE_VFORK and returns the exec's error, so a missing or
    // non-executable file is reported here rather than as an exit status of 127.
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data()) !=
        0) {
        return std::nullopt;
    }
    return pid;
}

// Reads the child's output until it exits; its exit status, or nothing when the run must end
// first (a stop, the deadline, poll failing). `pipeOpen` says afterwards whether the pipe is.
std::optional<int> readUntilExit(pid_t pid, int stopFd, int readEnd, const Deadline& deadline,
                                 OutputReader& reader, bool& pipeOpen) {
    // With a pidfd the exit wakes poll like the pipe does; without one, look every 50 ms.
    const UniqueFd exitFd(openPidFd(pid));
    const int exitLookMs = exitFd.valid() ? -1 : 50;
    while (true) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {stopFd, POLLIN, 0};
        const nfds_t exitIndex = count;
        if (exitFd.valid()) {
            fds[count++] = {exitFd.get(), POLLIN, 0};
        }
        const nfds_t pipeIndex = count;
        if (pipeOpen) {
            fds[count++] = {readEnd, POLLIN, 0};
        }
        const std::optional<int> timeoutMs = deadline.pollTimeoutMs(exitLookMs);
        if (!timeoutMs) {
            return std::nullopt;  // out of time: no outcome is worth waiting longer for
        }
        if (::poll(fds, count, *timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;  // we can no longer wait; do not leave the child behind
        }
        if (fds[0].revents != 0) {
            return std::nullopt;
        }
        if (pipeOpen && fds[pipeIndex].revents != 0) {
            pipeOpen = reader.readSome();
        }
        if (!exitFd.valid() || fds[exitIndex].revents != 0) {
            if (std::optional<int> status = reap(pid, WNOHANG)) {
                return status;
            }
        }
    }
}

// Not reaped yet, so the pid and its group are still ours. The second kill reaches a child that
// moved itself to another group.
void killAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    reap(pid, 0);
}

}  // namespace

ChildOutcome PosixChildProcess::run(const std::string& executable,
                                    const std::vector<std::string>& arguments,
                                    const Environment& extraEnvironment,
                                    std::chrono::milliseconds timeLimit, std::stop_token stop) {
    const Deadline deadline(timeLimit);
    const ChildOutcome notStarted;
    const std::optional<std::vector<char*>> argv = argumentPointers(executable, arguments);
    const std::optional<ChildEnvironment> environment = childEnvironment(extraEnvironment);
    if (!argv || !environment) {
        return notStarted;
    }
    std::optional<OutputPipe> output = openOutputPipe();
    if (!output) {
        return notStarted;
    }
    const UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopFd.valid()) {
        return notStarted;
    }
    // Declared after stopFd, so it is unregistered (waiting for a callback running on another
    // thread) before the descriptor closes.
    const std::stop_callback onStop(stop, [fd = stopFd.get()] { signalStop(fd); });
    if (stop.stop_requested()) {
        return notStarted;
    }

    const std::optional<pid_t> pid =
        spawnChild(executable, *argv, environment->envp, output->writeEnd.get());
    output->writeEnd.reset();
    if (!pid) {
        return notStarted;
    }

    OutputReader reader(output->readEnd.get());
    bool pipeOpen = true;
    const std::optional<int> exitStatus =
        readUntilExit(*pid, stopFd.get(), output->readEnd.get(), deadline, reader, pipeOpen);
    if (!exitStatus) {
        killAndReap(*pid);
        return {true, -1, reader.take()};
    }
    if (pipeOpen) {
        reader.drain();
    }
    return {true, *exitStatus, reader.take()};
}

}  // namespace tobrel
