// The playback clock of a movie as its callers see it. The worker sets it at
// each playback step from its source (the sound being heard, or the
// monotonic timer without sound); any thread reads it without a lock, and
// between two steps a playing clock is carried forward at real speed up to
// the time of the worker's next step.
//
// While playing it never runs backwards: a step whose source reads less than
// a reader may already have seen (the sound stalled, or plays slower than
// its nominal rate) holds the clock where it was until the source passes
// it. Seeks set it exactly; a pause stops it where the reader last saw it.
#pragma once

#include <atomic>
#include <cstdint>

struct zarn_playback_clock {
    // Written by the worker only, odd while a write is in progress, so a
    // reader sees one consistent set of the fields below.
    std::atomic<uint32_t> sequence;
    std::atomic<double> time;     // the source's reading, seconds
    std::atomic<double> stamp;    // monotonic seconds when it was read
    std::atomic<double> limit;    // readers carry `time` forward up to this monotonic time
    std::atomic<double> floor;    // no reader gets less while running
    std::atomic<bool> running;    // playing: carried forward at real speed
};

// Sets the clock to `time`, standing still (a seek, a stop, creation).
void zarn_playback_clock_set(zarn_playback_clock* clock, double time);
// Stops the clock (a pause) at the source's last reading `time`, or where a
// reader may already have seen it if that is later. Returns the value it
// stands at.
double zarn_playback_clock_stop(zarn_playback_clock* clock, double time);
// Starts the clock (a play) from where it stands.
void zarn_playback_clock_start(zarn_playback_clock* clock);
// A running clock's new reading of its source, `time`, taken now: readers
// carry it forward up to `until` (monotonic seconds), and get no less than
// they could have read before.
void zarn_playback_clock_advance(zarn_playback_clock* clock, double time, double until);
// Lets readers carry the clock forward up to `until` (monotonic seconds),
// when that is later than they may already.
void zarn_playback_clock_extend(zarn_playback_clock* clock, double until);
// The clock now. Any thread, no lock, never blocks.
double zarn_playback_clock_read(const zarn_playback_clock* clock);
