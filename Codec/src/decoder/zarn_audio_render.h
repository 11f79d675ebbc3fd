// The audio render in two tables. `zarn_audio_render` is the render as the
// decoder sees it: one handle and its operations, called from the decoder's
// worker thread only (one caller per render). `zarn_audio_device` is what a
// sound back end provides: the device calls and nothing else. Between them
// sits the render's generic part (zarn_audio_output): the block queue, the
// device thread, the command mailbox, the position and silence accounting and
// the pacing of devices that do not pace themselves. A second back end is
// written against `zarn_audio_device` alone and gets a `zarn_audio_render`
// from zarn_audio_render_create_for.
#pragma once

#include <cstdint>

// One audio block: interleaved signed 16-bit little-endian PCM at the
// render's channel count, in Vorbis channel order (as the audio track
// produces it). 4096 / (2 * channels) frames of it are played; any remainder
// (4 bytes for 3 or 6 channels) is not.
constexpr int32_t ZARN_AUDIO_BLOCK_SIZE = 4096;

struct zarn_audio_device;

struct zarn_audio_render {
    // The render's record; null until `open` succeeded.
    void* handle;
    // Creates the render's record into *handle (asserted null) on the back
    // end `device` for `channels` at `sample_rate` Hz, with the device open
    // and prepared but not running. Returns 0, or a negative code with
    // *handle left null and nothing left behind.
    int32_t (*open)(void** handle, const zarn_audio_device* device, int32_t channels, int32_t sample_rate);
    // Ends the render's thread, closes the device and releases the record,
    // whatever state the device is in. Accepts null.
    void (*free)(void* handle);
    // Device commands. Each blocks until the back end has carried it out
    // (up to one block's playing time) and returns its result: 0 or a
    // negative code, with the device left as it was and the render usable.
    // running -> paused; fails unless running.
    int32_t (*pause)(void* handle);
    // prepared -> running, or paused -> running; fails in any other state.
    int32_t (*play)(void* handle);
    // Prepares the device if it is not prepared, then sends it 4 blocks from
    // the queue (silence for each missing one); the device stays prepared.
    int32_t (*prime)(void* handle);
    // Drops what the device holds (-> setup) and empties the queue.
    int32_t (*stop)(void* handle);
    // Sets *out_can_write to whether the queue has room for one more block
    // (false on failure). Never blocks for long. 0 or a negative code.
    int32_t (*can_write_buffer)(void* handle, bool* out_can_write);
    // Queues a copy of the ZARN_AUDIO_BLOCK_SIZE bytes at `data`. Never
    // blocks for long. 0, or a negative code when the queue is full.
    int32_t (*write_buffer)(void* handle, const uint8_t* data);
    // Sets *out_frames to the number of queued frames heard so far: the
    // frames of written blocks that have left the device since the last
    // `prime` (frames sent to the device minus those still in it), not
    // counting silence the back end played on its own while the queue was
    // empty. It stands still while the device is paused, prepared or
    // stalled, and advances at the device's own rate while it plays; the
    // decoder's playback clock is built on it. Never blocks for long.
    // 0, or a negative code with *out_frames untouched.
    int32_t (*position)(void* handle, int64_t* out_frames);
    // Sets the loudness of what is played from now on, 0 (mute) to 100 (as
    // decoded) percent; values outside are clamped. Applies to blocks not yet
    // sent to the device. Never blocks. Returns 0.
    int32_t (*set_volume)(void* handle, int32_t percent);
    // The queue's capacity in blocks, sized by time for the render's rate and
    // channel count when it was opened.
    int32_t (*queue_capacity)(void* handle);
};

// The states of a sound device, as far as the render tells them apart.
enum zarn_audio_device_state : int32_t {
    ZARN_AUDIO_DEVICE_SETUP = 0,     // set up, not prepared: takes no frames (after `drop`)
    ZARN_AUDIO_DEVICE_PREPARED = 1,  // takes frames and holds them, plays none
    ZARN_AUDIO_DEVICE_RUNNING = 2,   // plays what it holds
    ZARN_AUDIO_DEVICE_PAUSED = 3,    // holds its frames, plays none, resumes where it stopped
    // Was running and fell out of it by itself (it ran dry, it was
    // suspended): the next write fails and `recover` mends it.
    ZARN_AUDIO_DEVICE_FELL_OUT = 4,
    ZARN_AUDIO_DEVICE_OTHER = 5,     // anything else (unusable)
};

struct pollfd;

// A sound back end: the calls to its device, made on the render's device
// thread one at a time, except `delay`, which the decoder's thread may make
// too (under the render's position lock, never during a `write`). Frames
// are interleaved signed 16-bit little-endian samples in the devices'
// channel order (zarn_audio_samples). Calls that can fail return a negative
// value of the back end's own (for ALSA its negative errno values), which
// `error_text` names for the render's log lines; `open` alone returns a
// codec result code.
struct zarn_audio_device {
    // Opens the device for `channels` at `sample_rate` Hz with about half a
    // second of buffer, prepared, set never to start by itself (it runs
    // only after `start`, however much it holds). Sets *device and
    // *out_buffer_frames (the buffer's size in frames). Returns 0, or a
    // negative result code with its log line, *device null and nothing open.
    int32_t (*open)(void** device, int32_t channels, int32_t sample_rate, int64_t* out_buffer_frames);
    // Closes the device in whatever state and releases *device. Accepts null.
    void (*close)(void* device);
    zarn_audio_device_state (*state)(void* device);
    // Hands the device up to `frames` frames at `data` without waiting for
    // room; returns the frames it took (0 when full) or a failure.
    int64_t (*write)(void* device, const uint8_t* data, int64_t frames);
    // Frames the device has room for now, or a failure (it fell out).
    int64_t (*avail)(void* device);
    // Frames written that the device holds and has not played yet, or a
    // failure. A device that takes every write at once and plays nothing
    // (a null or file device) answers 0 while it holds frames: the render
    // then paces it on the monotonic clock.
    int64_t (*delay)(void* device);
    int32_t (*start)(void* device);                // prepared -> running
    int32_t (*pause)(void* device, bool pause);    // running -> paused (true), paused -> running (false)
    int32_t (*prepare)(void* device);              // -> prepared, holding nothing
    int32_t (*drop)(void* device);                 // -> set up, what it holds dropped
    // After `write` or `avail` failed with `error`: brings the device back
    // to prepared (or on, when it mends itself). 0 or a failure.
    int32_t (*recover)(void* device, int64_t error);
    // The descriptors to poll for the device having room: fills at most
    // `max` entries of `fds` and returns how many (0 for none).
    int32_t (*poll_descriptors)(void* device, struct pollfd* fds, int32_t max);
    // Tells the device what its `count` descriptors reported after a poll,
    // so it can clear them.
    void (*poll_handled)(void* device, struct pollfd* fds, int32_t count);
    // Names a failure value, for a log line. A static string.
    const char* (*error_text)(int64_t error);
};

// Creates the render table for the back end `device` (asserted, and kept:
// a static table) and opens it for `channels` at `sample_rate` Hz. 0,
// ZARN_AUDIO_RENDER_ERROR_ALLOCATE or ZARN_AUDIO_RENDER_ERROR_OPEN; on
// failure *audio_render (asserted null on entry) stays null.
int32_t zarn_audio_render_create_for(zarn_audio_render** audio_render, const zarn_audio_device* device,
                                     int32_t channels, int32_t sample_rate);
// The same with the ALSA back end on the "default" device.
int32_t zarn_audio_render_create(zarn_audio_render** audio_render, int32_t channels, int32_t sample_rate);
// Frees the back end, then the table. Accepts null.
void zarn_audio_render_free(zarn_audio_render* audio_render);
