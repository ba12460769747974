// Timing of page → native → page round trips, as the native side sees them: the
// time between two arrivals is one full round trip, since the page sends each
// message when the answer to the one before has arrived.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

class RoundTrips {
public:
    void start() {
        arrivals_.clear();
        arrivals_.reserve(20000);
    }
    void arrived() { arrivals_.push_back(std::chrono::steady_clock::now()); }

    // One line for the harness: "round_trips=<n> median_us=<m> per_second=<r>".
    void print() const {
        if (arrivals_.size() < 2) {
            std::printf("round_trips=0\n");
            return;
        }
        std::vector<double> gaps;
        for (std::size_t i = 1; i < arrivals_.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
        std::vector<double> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        double median = sorted[sorted.size() / 2];
        double total = std::chrono::duration<double>(arrivals_.back() - arrivals_.front()).count();
        std::printf("round_trips=%zu median_us=%.1f per_second=%.0f\n", gaps.size(), median,
                    static_cast<double>(gaps.size()) / total);
        std::fflush(stdout);
    }

private:
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};
