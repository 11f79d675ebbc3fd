#pragma once

#include <array>
#include <atomic>

#include "zarn.h"

// Estimates how long a published frame takes to reach the screen: from the
// codec's publishing it (on the worker thread) to the end of the swap that
// shows it (on the GUI thread). The estimate is the median of the last few
// frames, so one slow frame does not move it.
class DisplayLatency {
public:
    static constexpr int SAMPLES = 15;
    static constexpr double MAX_SECONDS = ZARN_DISPLAY_LATENCY_MAX;

    // A frame was published at `now` (seconds of a monotonic clock). Any thread.
    void published(double now) { publishedAt.store(now); }
    // A frame published earlier was shown at `now`; only the first swap
    // after a publication takes a sample. Returns whether the
    // estimate moved by a millisecond or more since it was last reported,
    // and then reports it in `estimate`. GUI thread only.
    bool shown(double now, double* estimate);
    // The estimate last reported, 0 before the first.
    double estimate() const { return reported; }
    // Forgets every sample (a new movie).
    void reset();

private:
    std::atomic<double> publishedAt{-1.0};
    std::array<double, SAMPLES> samples{};
    int count = 0;
    int next = 0;
    double reported = 0.0;
};
