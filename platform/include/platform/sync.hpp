// A mutual-exclusion lock over a value that remembers when a holder failed
// (left the locked section by an exception): from then on it is poisoned for good.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class Mutex {
public:
    class Guard {
    public:
        explicit Guard(Mutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // A holder that is unwinding an exception it did not enter with failed
            // while holding the lock: the value may be half-changed.
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }

        // Whether an earlier holder failed while holding the lock.
        bool poisoned() const { return owner_->poisoned_.load(std::memory_order_acquire); }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Mutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    Guard lock() { return Guard(*this); }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace platform
