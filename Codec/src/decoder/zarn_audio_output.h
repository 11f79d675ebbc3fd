// The render's generic part, whatever the sound back end: a queue of blocks
// sized by time, a device thread that owns the back end's device and feeds it
// from the queue, and a blocking command mailbox through which the decoder's
// worker thread makes that thread play, pause, prime and stop the device. It
// keeps the position heard (zarn_audio_position), plays silence of its own
// when the queue runs dry, and paces a device that does not pace itself. The
// back end (a zarn_audio_device) only makes the device calls.
//
// Threads: every operation below is called from the decoder's worker thread
// (one sender per render). The device thread runs the set-up, its loop and the
// command bodies, and makes every device call. Lock order: command_mutex, then
// audio_mutex or position_mutex; the worker never holds command_mutex when it
// takes either.
#pragma once

#include <atomic>
#include <cstdint>

#include "zarn_audio_position.h"
#include "zarn_audio_render.h"
#include "zarn_circular_buffer.h"
#include "zarn_cond_var.h"
#include "zarn_mutex.h"
#include "zarn_thread.h"

// Commands handed to the device thread; the trace lines print these names.
constexpr int32_t AUDIO_COMMAND_NONE = 0;
constexpr int32_t AUDIO_COMMAND_PLAY = 1;
constexpr int32_t AUDIO_COMMAND_PAUSE = 2;
constexpr int32_t AUDIO_COMMAND_STOP = 3;
constexpr int32_t AUDIO_COMMAND_PRIME = 4;
constexpr int32_t AUDIO_COMMAND_QUIT = 5;

// Blocks PRIME sends to the device (the back end sets its start threshold
// above them, so the device never starts by itself).
constexpr int32_t ZARN_AUDIO_PRIME_BLOCKS = 4;
// On an empty queue the device thread waits for the decoder until the device
// holds no more than this much sound, and only then plays silence.
constexpr double ZARN_AUDIO_UNDERRUN_MARGIN_SECONDS = 0.1;

struct zarn_audio_output {
    // Set by open once everything, the device set-up included, succeeded;
    // read without a lock by every operation and command body.
    std::atomic<bool> initialised;
    const zarn_audio_device* device_calls;  // the back end
    int32_t channels;
    int32_t sample_rate;
    zarn_thread* thread;                   // the device thread
    bool thread_ready;                     // set-up ended; under thread_init_mutex
    zarn_cond_var* thread_init_cond_var;   // signalled with thread_ready
    // Held by the device thread for its whole set-up.
    zarn_mutex* thread_init_mutex;
    int32_t thread_init_result;            // 0 or the set-up failure code
    zarn_cond_var* command_cond_var;       // signalled with command_done
    zarn_mutex* command_mutex;             // guards the hand-over and the command bodies
    // Pending AUDIO_COMMAND_*; the device thread polls it without the lock.
    std::atomic<int32_t> command;
    bool command_done;                     // under command_mutex
    int32_t command_result;                // under command_mutex
    zarn_mutex* audio_mutex;               // guards circ_buffer
    zarn_circular_buffer* circ_buffer;     // queue_capacity blocks
    int32_t queue_capacity;                // blocks, from ZARN_AUDIO_QUEUE_SECONDS
    // An eventfd the device thread waits on besides the device: written by
    // every command hand-over and every queued block, so the thread sleeps
    // until there is something to do instead of polling.
    int wake_fd;
    // Loudness in percent applied to each block as it goes to the device.
    std::atomic<int32_t> volume;

    // Device-thread state (only the device thread touches these, apart from
    // what position_mutex guards).
    void* device;                          // the back end's device, set during set-up
    int64_t buffer_frames;                 // the device buffer's size
    // The block being written: a popped block, or silence, of which
    // block_done frames of block_frames have reached the device. A PRIME
    // that filled the device keeps the rest of its last block here, so no
    // sound is lost on a small device buffer.
    uint8_t block[ZARN_AUDIO_BLOCK_SIZE];
    int32_t block_frames;                  // 0: no block held
    int32_t block_done;
    bool block_is_silence;
    // An underrun episode: silence played since `underrun_since` (monotonic
    // seconds) because the queue stayed empty; logged once at its start and
    // once, with its length, at its end.
    bool in_underrun;
    double underrun_since;

    // Guards `position` and every device call made while it is read (the
    // worker asks the device for its delay).
    zarn_mutex* position_mutex;
    zarn_audio_position position;
    // Set by PLAY, cleared by PAUSE and STOP.
    std::atomic<bool> playing;
    // The last position answered and when (monotonic seconds): carried
    // forward at the nominal rate when the device thread is inside a write.
    std::atomic<int64_t> last_position;
    std::atomic<double> last_position_time;
};

// The operations of the render table (zarn_audio_render.h). `handle` is the
// record.

// Asserted: handle is not null, *handle is null and `device_calls` is not
// null (a static table, kept). Creates the record into *handle, starts the
// device thread and waits for it to open the device. 0 or
// ZARN_ALSA_ERROR_ALLOCATE .. ZARN_ALSA_ERROR_PREPARE_THREAD,
// ZARN_ALSA_ERROR_CREATE_POSITION_MUTEX, ZARN_ALSA_ERROR_CREATE_WAKE_EVENT; on
// failure *handle is null and nothing is left behind.
int32_t zarn_audio_output_open(void** handle, const zarn_audio_device* device_calls, int32_t channels,
                               int32_t sample_rate);
// Accepts null. Ends the device thread (which closes the device) and
// releases the record. Works in every device state.
void zarn_audio_output_free(void* handle);
// Each sends its command and returns the command's result once the device
// thread has carried it out (this can take up to one block's playing time);
// ZARN_ALSA_ERROR_*_NOT_INITIALISED when the render is not initialised.
int32_t zarn_audio_output_pause(void* handle);
int32_t zarn_audio_output_play(void* handle);
int32_t zarn_audio_output_prime(void* handle);
int32_t zarn_audio_output_stop(void* handle);
// Sets *out_can_write to whether the queue has room for one more block.
// 0 or ZARN_ALSA_ERROR_CAN_WRITE_NOT_INITIALISED (then false).
int32_t zarn_audio_output_can_write_buffer(void* handle, bool* out_can_write);
// Queues a copy of the ZARN_AUDIO_BLOCK_SIZE bytes at `data`, given in
// Vorbis channel order and queued in the devices'. 0,
// ZARN_ALSA_ERROR_WRITE_NOT_INITIALISED or ZARN_ALSA_ERROR_QUEUE_FULL.
int32_t zarn_audio_output_write_buffer(void* handle, const uint8_t* data);
// Queued frames heard since the last PRIME (see the render table). 0 or
// ZARN_ALSA_ERROR_POSITION_NOT_INITIALISED.
int32_t zarn_audio_output_position(void* handle, int64_t* out_frames);
// Loudness from now on, clamped to 0..100 percent. Returns 0.
int32_t zarn_audio_output_set_volume(void* handle, int32_t percent);
// Blocks the queue holds.
int32_t zarn_audio_output_queue_capacity(void* handle);
