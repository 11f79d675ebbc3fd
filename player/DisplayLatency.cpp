#include "DisplayLatency.h"

#include <algorithm>
#include <cmath>

bool DisplayLatency::shown(double now, double* estimate)
{
    // One sample per published frame: a swap that draws no new frame (a
    // redraw while paused, an expose) would otherwise count the time since
    // the last publication, seconds, as latency.
    const double since = publishedAt.exchange(-1.0);
    if (since < 0.0) {
        return false;  // nothing published since the last sample
    }
    samples[static_cast<size_t>(next)] = std::clamp(now - since, 0.0, MAX_SECONDS);
    next = (next + 1) % SAMPLES;
    count = std::min(count + 1, SAMPLES);
    std::array<double, SAMPLES> sorted = samples;
    std::sort(sorted.begin(), sorted.begin() + count);
    const double median = sorted[static_cast<size_t>(count / 2)];
    if (std::fabs(median - reported) < 0.001) {
        return false;
    }
    reported = median;
    *estimate = median;
    return true;
}

void DisplayLatency::reset()
{
    publishedAt.store(-1.0);
    count = 0;
    next = 0;
    reported = 0.0;
}
