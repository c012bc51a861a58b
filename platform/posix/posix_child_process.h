#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tobrel {

// ChildProcess over posix_spawn. The child gets argv[0] = `executable`, standard input from and
// standard error to /dev/null, default signal dispositions with nothing blocked, its own process
// group, and no descriptor of ours beyond 0, 1 and 2, whatever other threads of this process have
// open meanwhile. Extra variables replace inherited ones of the same name (the later pair wins
// among the extras).
//
// Standard output is read while the child runs, so a talkative child never blocks on a full pipe.
// At most `outputLimit` bytes are kept; the rest is read and dropped, so the child still runs to
// its end. The run ends when the child exits: bytes written later by processes it left behind are
// not waited for.
//
// `launched` is false when nothing was started: the executable is missing or not executable, the
// path is not absolute, an argument or a variable cannot be passed (an embedded NUL, a name that is
// empty or holds '='), or `stop` was requested before the start. A stop or the end of the time
// limit during the run kills the child's process group with SIGKILL and reaps the child; the
// outcome then has status -1 and the bytes read so far.
//
// Needs Linux 5.3 (pidfd) for waiting on the exit and the pipe at once; on an older kernel it falls
// back to looking for the exit every 50 ms. Reads `environ` at each run, so the program must not
// change its environment while other threads may run children.
class PosixChildProcess final : public ChildProcess {
  public:
    static constexpr std::size_t outputLimit = std::size_t{1} << 20;

    using ChildProcess::run;
    ChildOutcome run(const std::string& executable, const std::vector<std::string>& arguments,
                     const Environment& extraEnvironment, std::chrono::milliseconds timeLimit,
                     std::stop_token stop) override;
};

}  // namespace tobrel
