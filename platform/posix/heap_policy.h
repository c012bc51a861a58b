#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/main_thread.h"

namespace tobrel {

// How this program treats the heap. It runs all day and is idle nearly all of it, but now and
// then a burst of work (a peer on the bus sending call after call, say) frees more memory than
// the allocator gives back on its own: glibc keeps freed memory below the top of the heap for
// later, and later may never come.
class HeapPolicy {
  public:
    // What trimming the heap gave back, in bytes (may be 0 or less when other threads allocated
    // meanwhile).
    using Trim = std::function<long()>;

    struct Options {
        // Work units (calls served, say) that make a burst worth trimming after.
        std::size_t burst = 2000;
        // The pause in the work after which the burst counts as over.
        std::chrono::milliseconds quietFor{500};
        // A burst's memory comes free as the bus takes our answers, which for a peer that reads
        // slowly may be a while after the last call: trimming is tried again at this interval for
        // as long as it gives back at least `worthwhileBytes`, and for `idleRounds` more.
        std::chrono::milliseconds againAfter{2000};
        long worthwhileBytes = 256 * 1024;
        int idleRounds = 3;
    };

    // One arena for every thread (the workers' few allocations need none of their own, and each
    // arena would keep its own freed memory). Call before any thread starts.
    static void applyAtStart();
    // glibc's malloc_trim, measured by the resident set.
    static long trimHeap();

    HeapPolicy(MainThread& mainThread, Options options, Trim trim = &trimHeap);
    explicit HeapPolicy(MainThread& mainThread) : HeapPolicy(mainThread, Options{}) {}
    ~HeapPolicy();

    HeapPolicy(const HeapPolicy&) = delete;
    HeapPolicy& operator=(const HeapPolicy&) = delete;

    // Notes `units` of work that allocated and freed heap memory. Any thread; costs two atomic
    // additions. Between bursts nothing runs: no timer is left once the trimming is done.
    void noteWork(std::size_t units);

    // A function for adapters that report their work.
    std::function<void(std::size_t)> workNoter();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tobrel
