#include "zarn_playback_clock.h"

#include <algorithm>
#include <cassert>

#include "zarn_timer.h"

namespace {

struct clock_fields {
    double time;
    double stamp;
    double limit;
    double floor;
    bool running;
};

// The value of `fields` for a reader at monotonic time `now`.
double value_at(const clock_fields& fields, double now)
{
    if (!fields.running) {
        return fields.time;
    }
    const double carried = fields.time + std::max(0.0, std::min(now, fields.limit) - fields.stamp);
    return std::max(carried, fields.floor);
}

// Reads a consistent set of fields and the monotonic time inside the same
// sequence, so a write that began after the read has a later `now`.
clock_fields read_fields(const zarn_playback_clock* clock, double* now)
{
    for (;;) {
        const uint32_t before = clock->sequence.load();
        const clock_fields fields{clock->time.load(), clock->stamp.load(), clock->limit.load(), clock->floor.load(),
                                  clock->running.load()};
        *now = zarn_timer_now();
        if ((before & 1u) == 0 && clock->sequence.load() == before) {
            return fields;
        }
    }
}

// The worker's write: `change` gets the fields as they were and the
// monotonic time of the write, and alters them.
template <typename Change>
void write_fields(zarn_playback_clock* clock, Change change)
{
    clock->sequence.fetch_add(1);
    clock_fields fields{clock->time.load(), clock->stamp.load(), clock->limit.load(), clock->floor.load(),
                        clock->running.load()};
    // Taken after the sequence turned odd: every reader that finished
    // before it read an earlier time.
    const double now = zarn_timer_now();
    change(fields, now);
    clock->time = fields.time;
    clock->stamp = fields.stamp;
    clock->limit = fields.limit;
    clock->floor = fields.floor;
    clock->running = fields.running;
    clock->sequence.fetch_add(1);
}

}  // namespace

void zarn_playback_clock_set(zarn_playback_clock* clock, double time)
{
    assert(clock != nullptr);
    write_fields(clock, [time](clock_fields& fields, double now) {
        fields = clock_fields{time, now, now, time, false};
    });
}

double zarn_playback_clock_stop(zarn_playback_clock* clock, double time)
{
    assert(clock != nullptr);
    double stopped = time;
    write_fields(clock, [&stopped](clock_fields& fields, double now) {
        stopped = std::max(stopped, value_at(fields, now));
        fields = clock_fields{stopped, now, now, stopped, false};
    });
    return stopped;
}

void zarn_playback_clock_start(zarn_playback_clock* clock)
{
    assert(clock != nullptr);
    write_fields(clock, [](clock_fields& fields, double now) {
        fields = clock_fields{fields.time, now, now, fields.time, true};
    });
}

void zarn_playback_clock_advance(zarn_playback_clock* clock, double time, double until)
{
    assert(clock != nullptr);
    write_fields(clock, [time, until](clock_fields& fields, double now) {
        const double seen = value_at(fields, now);
        fields = clock_fields{time, now, until, seen, true};
    });
}

void zarn_playback_clock_extend(zarn_playback_clock* clock, double until)
{
    assert(clock != nullptr);
    write_fields(clock, [until](clock_fields& fields, double) { fields.limit = std::max(fields.limit, until); });
}

double zarn_playback_clock_read(const zarn_playback_clock* clock)
{
    assert(clock != nullptr);
    double now = 0.0;
    const clock_fields fields = read_fields(clock, &now);
    return value_at(fields, now);
}
