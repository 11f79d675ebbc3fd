/*
 * Keeps the frame accounting for one audio device, with no device calls and no locking of its own.
 * Each write is counted by note_sent. Silent writes are recorded as spans in two parallel arrays,
 * oldest first. heard turns the device's delay into frames heard, less that silence, and folds
 * fully heard spans into silence_heard. For devices that never report a delay, the pacing
 * functions emulate playback from the caller's clock using virtual_played and virtual_since. init
 * must come first, and reset follows each device drop or prepare.
 */
#include "zarn_audio_position.h"

#include <algorithm>
#include <cassert>
#include <cstring>

void zarn_audio_position_init(zarn_audio_position* position, int32_t sample_rate)
{
    assert(position != nullptr);
    memset(position, 0, sizeof(*position));
    position->sample_rate = sample_rate;
    // A negative virtual_since means the emulation is not running; memset has already zeroed every
    // other field, including unpaced.
    position->virtual_since = -1.0;
}

void zarn_audio_position_reset(zarn_audio_position* position)
{
    assert(position != nullptr);
    position->device_frames = 0;
    position->silence_count = 0;
    position->silence_heard = 0;
    position->virtual_played = 0;
    position->virtual_since = -1.0;
}

void zarn_audio_position_note_sent(zarn_audio_position* position, int64_t frames, bool silence)
{
    assert(position != nullptr);
    // The span is placed at the device position before this write, so start is taken before
    // device_frames grows.
    const int64_t start = position->device_frames;
    position->device_frames += frames;
    if (!silence) {
        return;
    }
    const int32_t last = position->silence_count - 1;
    // The span is merged when it continues the last one, or when the arrays are full. For example,
    // last span {start 0, length 100} plus 50 silent frames at 100 gives length 150; with all 16
    // spans in use and the last ending at 400, 50 frames at 500 give length 550, covering the gap.
    if (last >= 0 && (position->silence_start[last] + position->silence_length[last] == start ||
                      position->silence_count == ZARN_AUDIO_SILENCE_SPANS)) {
        position->silence_length[last] = start + frames - position->silence_start[last];
        return;
    }
    position->silence_start[position->silence_count] = start;
    position->silence_length[position->silence_count] = frames;
    ++position->silence_count;
}

int64_t zarn_audio_position_heard(zarn_audio_position* position, int64_t delay)
{
    assert(position != nullptr);
    // Clamping keeps the frames that left within 0..device_frames whatever the device reports.
    const int64_t left_device = position->device_frames - std::clamp<int64_t>(delay, 0, position->device_frames);
    // Starts from silence already folded in; folded spans below are added to both the stored total
    // and this local sum.
    int64_t silence = position->silence_heard;
    int32_t kept = 0;
    for (int32_t i = 0; i < position->silence_count; ++i) {
        const int64_t start = position->silence_start[i];
        const int64_t length = position->silence_length[i];
        if (start + length <= left_device) {
            position->silence_heard += length;
            silence += length;
            continue;
        }
        // A span only partly left adds just its part that left. For example, with left_device 800
        // and a span {750, 100}, it adds 50 and the span is kept for later calls.
        silence += std::clamp<int64_t>(left_device - start, 0, length);
        // Compaction in place is valid because kept never exceeds i, and it keeps the oldest-first
        // order.
        position->silence_start[kept] = start;
        position->silence_length[kept] = length;
        ++kept;
    }
    position->silence_count = kept;
    // With 1000 sent and delay 200, 800 left; a folded span of 100 and 50 from a partial span give
    // 800 - 150 = 650.
    return std::max<int64_t>(left_device - silence, 0);
}

int64_t zarn_audio_position_paced_played(const zarn_audio_position* position, double now)
{
    assert(position != nullptr);
    int64_t played = position->virtual_played;
    if (position->virtual_since >= 0.0) {
        // The elapsed time is truncated to whole frames: 0.5 s at 48000 Hz adds 24000.
        played += static_cast<int64_t>((now - position->virtual_since) * position->sample_rate);
    }
    // The emulation cannot play frames that were never sent, so the paced delay below is never
    // negative.
    return std::min(played, position->device_frames);
}

int64_t zarn_audio_position_paced_delay(const zarn_audio_position* position, double now)
{
    return position->device_frames - zarn_audio_position_paced_played(position, now);
}

void zarn_audio_position_start_pacing(zarn_audio_position* position, double now)
{
    assert(position != nullptr);
    // A second start keeps the first start time, so repeated calls do not shift the emulation.
    if (position->virtual_since < 0.0) {
        position->virtual_since = now;
    }
}

void zarn_audio_position_stop_pacing(zarn_audio_position* position, double now)
{
    assert(position != nullptr);
    // Folding the elapsed frames into virtual_played lets a later start continue from here instead
    // of from zero.
    position->virtual_played = zarn_audio_position_paced_played(position, now);
    position->virtual_since = -1.0;
}

void zarn_audio_position_restart_if_dry(zarn_audio_position* position, double now)
{
    assert(position != nullptr);
    // Without this, the time spent dry would count as played once new frames arrive, and those
    // frames would seem heard at once.
    if (zarn_audio_position_paced_played(position, now) >= position->device_frames) {
        position->virtual_played = position->device_frames;
        position->virtual_since = now;
    }
}
