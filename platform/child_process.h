#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tobrel {

struct ChildOutcome {
    bool launched = false;  // false: the executable could not be started
    int exitStatus = -1;    // the exit status; -1 when the child was ended by a signal
    std::string output;     // every byte it wrote to standard output
};

// Runs programs without a shell. Blocks the calling thread; safe to call from any thread.
class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    virtual ~ChildProcess() = default;

    static constexpr std::chrono::milliseconds noTimeLimit = std::chrono::milliseconds::max();

    // Runs `executable` (an absolute path) with `arguments`, the inherited environment plus
    // `extraEnvironment`, standard error discarded; returns once the child has exited.
    // A requested `stop` ends the child early, and so does `timeLimit` running out: the child
    // is killed and the outcome has status -1.
    virtual ChildOutcome run(const std::string& executable,
                             const std::vector<std::string>& arguments,
                             const Environment& extraEnvironment,
                             std::chrono::milliseconds timeLimit, std::stop_token stop) = 0;
};

}  // namespace tobrel
