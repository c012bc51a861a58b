/*
 * Counts units of work noted on any thread and trims the heap on the main thread once a burst is
 * over. When the units since the last trim reach the burst size, one posted task starts a
 * repeating timer. Its ticks wait for a pause, then trim until too little comes back. Closures
 * hold the shared state weakly, so they do nothing once it is gone.
 */
#include "platform/posix/heap_policy.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tobrel {

namespace {

// Resident memory of this process in bytes; 0 when it cannot be read.
long residentBytes() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
        // `%*s` skips the total size; the second field counts resident pages.
        if (std::fscanf(statm, "%*s %ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

struct HeapPolicy::State {
    State(MainThread& main, Options chosen, Trim how)
        : mainThread(main), options(chosen), trim(std::move(how)) {}

    MainThread& mainThread;
    const Options options;
    const Trim trim;
    std::atomic<std::size_t> sinceTrim{0};
    std::atomic<std::size_t> sinceTick{0};
    std::atomic<bool> watching{false};
    // Main thread only.
    std::unique_ptr<RepeatingTimer> timer;
    int idleRounds = 0;
    bool trimming = false;  // past the burst: the rounds of trimming

    // Any thread.
    void note(std::size_t units, const std::shared_ptr<State>& self) {
        sinceTick += units;
        // `fetch_add` returns the old total, hence the second `units`: 1990 before plus 10 reaches
        // a burst of 2000. The exchange lets only one caller post.
        if (sinceTrim.fetch_add(units) + units < options.burst || watching.exchange(true)) {
            return;
        }
        mainThread.post([weak = std::weak_ptr<State>(self)] {
            if (auto state = weak.lock()) {
                state->idleRounds = 0;
                state->trimming = false;
                state->watch(weak, state->options.quietFor);
            }
        });
    }

    void watch(const std::weak_ptr<State>& self, std::chrono::milliseconds interval) {
        // The state owns the timer, so a strong pointer in its callback would form a cycle.
        timer = mainThread.scheduleRepeating(interval, [self] {
            if (auto state = self.lock()) {
                state->tick(self);
            }
        });
    }

    void tick(const std::weak_ptr<State>& self) {
        // The burst's own units are still counted here, so the first tick only clears them.
        if (sinceTick.exchange(0) > 0) {
            if (trimming) {  // a new burst: wait for its end again
                trimming = false;
                watch(self, options.quietFor);
            }
            return;
        }
        sinceTrim = 0;
        // With three idle rounds allowed, three poor trims in a row end the watch; a worthwhile
        // one restarts the count.
        idleRounds = trim() >= options.worthwhileBytes ? 0 : idleRounds + 1;
        if (idleRounds >= options.idleRounds) {
            timer.reset();  // safe from inside its own tick
            watching = false;
            return;
        }
        if (!trimming) {
            trimming = true;
            watch(self, options.againAfter);
        }
    }
};

void HeapPolicy::applyAtStart() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

long HeapPolicy::trimHeap() {
#ifdef __GLIBC__
    const long before = residentBytes();
    malloc_trim(0);
    return before - residentBytes();
#else
    // With the default options this counts as an idle round, so the watch still ends.
    return 0;
#endif
}

HeapPolicy::HeapPolicy(MainThread& mainThread, Options options, Trim trim)
    : state_(std::make_shared<State>(mainThread, options, std::move(trim))) {}

HeapPolicy::~HeapPolicy() = default;

void HeapPolicy::noteWork(std::size_t units) {
    state_->note(units, state_);
}

std::function<void(std::size_t)> HeapPolicy::workNoter() {
    return [weak = std::weak_ptr<State>(state_)](std::size_t units) {
        // An adapter may still answer a call on QtDBus's thread while the program ends.
        if (auto state = weak.lock()) {
            state->note(units, state);
        }
    };
}

}  // namespace tobrel
