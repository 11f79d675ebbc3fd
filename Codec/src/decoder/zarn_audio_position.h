// The render's position accounting, apart from any device and any lock:
// how many frames were sent to the device since it was last emptied, which
// of them were silence the render played on its own (an empty queue), and
// from the device's delay how many queued frames have been heard. For a
// device that does not pace itself (ALSA's null and file plugins take every
// write at once and report no delay) it also keeps a paced emulation: a
// device that plays at the nominal rate on the monotonic clock while running.
//
// Plain data and functions of it; times are passed in (monotonic seconds),
// so the owner decides the clock and the lock.
#pragma once

#include <cstdint>

// Silence stretches remembered among the frames not yet heard.
constexpr int32_t ZARN_AUDIO_SILENCE_SPANS = 16;

struct zarn_audio_position {
    int32_t sample_rate;
    int64_t device_frames;  // frames sent to the device since the last reset
    // Silence spans among them, in device frames, oldest first; spans wholly
    // heard are folded into silence_heard.
    int64_t silence_start[ZARN_AUDIO_SILENCE_SPANS];
    int64_t silence_length[ZARN_AUDIO_SILENCE_SPANS];
    int32_t silence_count;
    int64_t silence_heard;
    // The paced emulation (only for a device that does not pace).
    bool unpaced;
    int64_t virtual_played;  // frames it played before virtual_since
    double virtual_since;    // when it started running; < 0 while not running
};

// Starts a new account for a device at `sample_rate` Hz, paced by itself.
void zarn_audio_position_init(zarn_audio_position* position, int32_t sample_rate);
// Starts counting from zero (the device was prepared or emptied); the
// emulation stands still at zero. Whether the device paces is kept.
void zarn_audio_position_reset(zarn_audio_position* position);
// Counts `frames` sent to the device, as silence of the render's own when
// `silence`. Beyond ZARN_AUDIO_SILENCE_SPANS spans the newest silence is
// joined to the span before (over the gap: the position is then early by
// that gap until it is heard).
void zarn_audio_position_note_sent(zarn_audio_position* position, int64_t frames, bool silence);
// Queued frames heard so far, given the frames the device still holds
// (`delay`, clamped to what was sent): frames that left the device less the
// silence among them. Spans wholly heard are folded in.
int64_t zarn_audio_position_heard(zarn_audio_position* position, int64_t delay);

// The paced emulation: frames it has played at `now` (never more than were
// sent), what it still holds, and its running and standing still.
int64_t zarn_audio_position_paced_played(const zarn_audio_position* position, double now);
int64_t zarn_audio_position_paced_delay(const zarn_audio_position* position, double now);
void zarn_audio_position_start_pacing(zarn_audio_position* position, double now);
void zarn_audio_position_stop_pacing(zarn_audio_position* position, double now);
// A running emulation that played everything it was sent goes on from here
// once fed again, not from the time it would have reached.
void zarn_audio_position_restart_if_dry(zarn_audio_position* position, double now);
