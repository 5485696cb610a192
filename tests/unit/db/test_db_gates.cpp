// The gates of the answering threads: no reader's batch overlaps a write
// section, a batch after a write sees all of it, and a reader never waits
// for the writer (it is told to go elsewhere instead).  Run under
// ThreadSanitizer too (the tsan preset), where a read not ordered after the
// write it may see is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db_lock.h"

namespace {

// What the "writer" changes: plain fields, written only in write sections
// and kept equal there.
struct shared_pair {
    long a = 0;
    long b = 0;
};

TEST(Gates, BatchesNeverOverlapAWriteAndSeeItWhole)
{
    constexpr int readers = 3;
    constexpr int writes = 2000;
    db_gate gates[readers];
    for (db_gate& g : gates)
        db_gate_register(&g);
    ASSERT_TRUE(db_shared_readers());

    shared_pair pair;
    std::atomic<bool> in_write{false};
    std::atomic<bool> done{false};
    std::atomic<long> batches{0}, refused{0}, torn{0}, overlapped{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; r++) {
        threads.emplace_back([&, r] {
            long last = 0;
            while (!done.load()) {
                if (!db_gate_enter(&gates[r])) {
                    refused++;
                    std::this_thread::yield();
                    continue;
                }
                if (in_write.load())
                    overlapped++;
                long a = pair.a;
                long b = pair.b;
                if (a != b || a < last)
                    torn++;
                last = a;
                batches++;
                db_gate_leave(&gates[r]);
            }
        });
    }
    for (int i = 0; i < writes; i++) {
        db_write_guard g;
        in_write.store(true);
        pair.a++;
        std::this_thread::yield();  // a reader that slipped in would see a != b
        pair.b++;
        in_write.store(false);
    }
    // Let every reader run at least once more after the last write.
    long seen = batches.load();
    while (batches.load() < seen + readers)
        std::this_thread::yield();
    done = true;
    for (auto& t : threads)
        t.join();
    for (db_gate& g : gates)
        db_gate_unregister(&g);
    EXPECT_FALSE(db_shared_readers());
    EXPECT_EQ(overlapped.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(batches.load(), 0);
    EXPECT_EQ(pair.a, writes);
}

TEST(Gates, ReaderIsTurnedAwayWhileTheWriterHoldsOrWants)
{
    db_gate gate;
    db_gate_register(&gate);
    // The writer holds the gate: the reader is refused at once.
    {
        db_write_guard g;
        std::atomic<int> entered{-1};
        std::thread reader([&] {
            bool in = db_gate_enter(&gate);
            entered = in ? 1 : 0;
            if (in)
                db_gate_leave(&gate);
        });
        reader.join();
        EXPECT_EQ(entered.load(), 0);
    }
    // A reader holds it: the writer waits for the batch to end, and the
    // reader cannot take the gate again while the writer asks for it.
    std::atomic<bool> holding{false}, release{false}, writer_done{false};
    std::atomic<int> again{-1};
    std::thread reader([&] {
        ASSERT_TRUE(db_gate_enter(&gate));
        holding = true;
        while (!gate.writer_waiting.load())
            std::this_thread::yield();
        while (!release.load())
            std::this_thread::yield();
        db_gate_leave(&gate);
        // The writer is still inside (it waits for writer_done below).
        bool in = db_gate_enter(&gate);
        again = in ? 1 : 0;
        if (in)
            db_gate_leave(&gate);
    });
    while (!holding.load())
        std::this_thread::yield();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        db_write_guard g;
        writer_in = true;
        while (again.load() < 0)
            std::this_thread::yield();
        writer_done = true;
    });
    // Once the writer asks for the gate, it is given time to get in; it
    // must not while the batch lasts.
    while (!gate.writer_waiting.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writer_in.load());  // still waiting for the batch
    release = true;
    writer.join();
    reader.join();
    EXPECT_EQ(again.load(), 0);
    EXPECT_TRUE(writer_done.load());
    // Once the writer is out, the gate is the reader's again.
    EXPECT_TRUE(db_gate_enter(&gate));
    db_gate_leave(&gate);
    db_gate_unregister(&gate);
}

}  // namespace
