#include "dfb/event_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "dfb/dfb_setup.h"
#include "testing/box_root_test.h"

namespace {

class DfbEventWait : public stb::test::BoxRootTest {};

// Posters and one waiter on one buffer, each a fresh thread (errno 0), the way job and
// command threads meet on theirs: every event arrives once and intact, and the buffer's
// lock survives. Waiting with DirectFB's own call alone broke the lock (glibc's
// "__owner == 0" assertion) or lost and doubled events within a few thousand.
TEST_F(DfbEventWait, EveryEventPostedByManyThreadsArrivesOnceWhileOneThreadWaits) {
    ::setenv("STB_DFB_SYSTEM", "dummy", 1);
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb, {320, 240}), DFB_OK);
    IDirectFBEventBuffer* events = nullptr;
    ASSERT_EQ(dfb->CreateEventBuffer(dfb, &events), DFB_OK);

    constexpr unsigned kPosters = 4;
    constexpr unsigned kEach = 20000;
    std::vector<std::atomic<unsigned>> seen(kPosters * kEach);
    std::atomic<unsigned> received{0}, foreign{0};
    std::atomic<unsigned> postersDone{0};

    std::thread waiter([&] {
        // Ends once every poster finished and the buffer stays empty for a whole wait.
        for (;;) {
            const bool finished = postersDone.load() == kPosters;
            if (stb::dfb::waitForEventWithTimeout(events, 0, 50) != DFB_OK && finished) break;
            // One event a wait, as the jobs' post offices take them.
            DFBEvent e{};
            if (events->GetEvent(events, &e) == DFB_OK) {
                const auto n = reinterpret_cast<uintptr_t>(e.user.data);
                if (e.clazz != DFEC_USER || e.user.type != 77 || n >= seen.size()) {
                    foreign.fetch_add(1);
                } else {
                    seen[n].fetch_add(1);
                    received.fetch_add(1);
                }
            }
        }
    });
    std::vector<std::thread> posters;
    for (unsigned p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (unsigned i = 0; i < kEach; ++i) {
                DFBUserEvent u{};
                u.clazz = DFEC_USER;
                u.type = 77;
                u.data = reinterpret_cast<void*>(uintptr_t(p * kEach + i));
                events->PostEvent(events, reinterpret_cast<DFBEvent*>(&u));
            }
            postersDone.fetch_add(1);
        });
    for (std::thread& t : posters) t.join();
    waiter.join();

    EXPECT_EQ(received.load(), kPosters * kEach);
    EXPECT_EQ(foreign.load(), 0u);
    unsigned twice = 0, never = 0;
    for (const auto& s : seen) {
        twice += s.load() > 1 ? 1 : 0;
        never += s.load() == 0 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(never, 0u);
    events->Release(events);
    dfb->Release(dfb);
}

// The caller's errno comes back as it was.
TEST_F(DfbEventWait, TheCallersErrnoIsKept) {
    ::setenv("STB_DFB_SYSTEM", "dummy", 1);
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb, {320, 240}), DFB_OK);
    IDirectFBEventBuffer* events = nullptr;
    ASSERT_EQ(dfb->CreateEventBuffer(dfb, &events), DFB_OK);
    errno = ENOENT;
    EXPECT_EQ(stb::dfb::waitForEventWithTimeout(events, 0, 1), DFB_TIMEOUT);
    EXPECT_EQ(errno, ENOENT);
    events->Release(events);
    dfb->Release(dfb);
}

}  // namespace
