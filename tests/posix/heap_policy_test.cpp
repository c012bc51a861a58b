#include "platform/posix/heap_policy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/fakes.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;

// A burst of work, then quiet: the heap is trimmed once the quiet has lasted, again while that
// gives memory back, and then nothing is left to wake the program.
class HeapPolicyTest : public testing::Test {
  protected:
    HeapPolicy::Options options() const {
        HeapPolicy::Options chosen;
        chosen.burst = 100;
        chosen.quietFor = 500ms;
        chosen.againAfter = 2000ms;
        chosen.worthwhileBytes = 1000;
        chosen.idleRounds = 2;
        return chosen;
    }

    fakes::ManualMainThread main;
    std::vector<long> givesBack;  // what each trim gives back, in turn; 0 once they run out
    int trims = 0;
    HeapPolicy heap{main, options(), [this] {
                        const long bytes = static_cast<std::size_t>(trims) < givesBack.size()
                                               ? givesBack[static_cast<std::size_t>(trims)]
                                               : 0;
                        ++trims;
                        return bytes;
                    }};
};

TEST_F(HeapPolicyTest, LittleWorkNeverTrimsNorWakes) {
    heap.noteWork(99);
    main.runUntilIdle();
    main.advance(60s);
    EXPECT_EQ(trims, 0);
    EXPECT_EQ(main.liveTimers(), 0u);
}

TEST_F(HeapPolicyTest, TrimsOnceTheBurstIsOverAndLeavesNoTimer) {
    heap.noteWork(150);
    main.runUntilIdle();
    ASSERT_EQ(main.liveTimers(), 1u);
    // The burst goes on: no trim while work keeps coming.
    for (int i = 0; i < 10; ++i) {
        heap.noteWork(1);
        main.advance(500ms);
    }
    EXPECT_EQ(trims, 0);
    main.advance(500ms);
    EXPECT_EQ(trims, 1) << "quiet for half a second";
    // Nothing worthwhile came back: after the idle rounds the timer is gone.
    main.advance(60s);
    EXPECT_EQ(trims, 2);
    EXPECT_EQ(main.liveTimers(), 0u);
}

TEST_F(HeapPolicyTest, TrimsAgainForAsLongAsItGivesMemoryBack) {
    givesBack = {4000, 4000, 4000};
    heap.noteWork(100);
    main.runUntilIdle();
    main.advance(500ms);
    EXPECT_EQ(trims, 0) << "the burst's own work falls in the first half second";
    main.advance(500ms);
    EXPECT_EQ(trims, 1);
    main.advance(2000ms);
    main.advance(2000ms);
    EXPECT_EQ(trims, 3);
    main.advance(60s);
    EXPECT_EQ(trims, 5) << "three that gave back, then two idle rounds";
    EXPECT_EQ(main.liveTimers(), 0u);
}

TEST_F(HeapPolicyTest, ANewBurstAfterTheTrimmingStartsItAgain) {
    heap.noteWork(100);
    main.runUntilIdle();
    main.advance(60s);
    ASSERT_EQ(trims, 2);
    ASSERT_EQ(main.liveTimers(), 0u);
    heap.noteWork(60);
    main.runUntilIdle();
    EXPECT_EQ(main.liveTimers(), 0u) << "the work since the last trim counts, not all of it";
    heap.noteWork(60);
    main.runUntilIdle();
    main.advance(1000ms);
    EXPECT_EQ(trims, 3);
}

TEST_F(HeapPolicyTest, WorkFromOtherThreadsArmsItOnce) {
    const auto note = heap.workNoter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                note(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(main.queued(), 1u) << "one task to start the watch, however many threads";
    main.runUntilIdle();
    EXPECT_EQ(main.liveTimers(), 1u);
}

// Freed blocks between live ones stay resident until the heap is trimmed: the top of the heap
// is still in use, so glibc gives nothing back on its own.
TEST(HeapPolicy, TrimmingGivesBackWhatLiesBetweenLiveBlocks) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#else
    HeapPolicy::applyAtStart();
    constexpr std::size_t blockBytes = 64 * 1024;  // below the threshold for mmap
    std::vector<std::vector<char> > blocks;
    for (int i = 0; i < 1000; ++i) {
        blocks.emplace_back(blockBytes, static_cast<char>(i));
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        std::vector<char>().swap(blocks[i]);
    }
    const long given = HeapPolicy::trimHeap();
    EXPECT_GT(given, 16L * 1024 * 1024) << "some 32 MB lay free between the live blocks";
#endif
}

}  // namespace
}  // namespace tobrel
