/*
 * Tests for platform::Mutex<T>. An exception that escapes while a guard is held leaves the mutex
 * poisoned, yet it can still be locked and read. A lock taken and released inside a destructor
 * that runs while an unrelated exception unwinds does not poison it. Concurrent holders never lose
 * an update.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/sync.hpp"

namespace {

TEST(Mutex, AHolderThatFailsPoisonsTheLockForGood) {
    platform::Mutex<int> counter(0);
    EXPECT_FALSE(counter.lock().poisoned());
    try {
        auto guard = counter.lock();
        *guard = 1;
        // The throw leaves the scope while the guard is still alive, so the guard is destroyed
        // during unwinding; the 1 written just before must still be readable afterwards.
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(counter.is_poisoned());
    auto guard = counter.lock();  // the lock itself still works
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, 1);
}

TEST(Mutex, ALockTakenWhileAnotherExceptionUnwindsDoesNotPoison) {
    platform::Mutex<int> value(0);
    struct TakesLockInDestructor {
        platform::Mutex<int>* mutex;
        // This guard is created and destroyed while the unrelated exception below is already
        // unwinding; the test requires that this case is not taken as a failure while holding the
        // lock.
        ~TakesLockInDestructor() { *mutex->lock() += 1; }
    };
    try {
        TakesLockInDestructor taker{&value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(*value.lock(), 1);
}

TEST(Mutex, SerialisesHolders) {
    platform::Mutex<long> total(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each increment is a read-modify-write under one guard, so the count comes out exact
            // only if holders never overlap.
            for (int i = 0; i < 10000; ++i) *total.lock() += 1;
        });
    for (auto& thread : threads) thread.join();
    // 8 threads times 10000 increments gives 80000; any lost update leaves the total lower.
    EXPECT_EQ(*total.lock(), 80000);
}

}  // namespace
