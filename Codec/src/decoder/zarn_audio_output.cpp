#include "zarn_audio_output.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"
#include "zarn_audio_samples.h"
#include "zarn_timer.h"

namespace {

zarn_audio_device_state device_state(const zarn_audio_output* output)
{
    return output->device_calls->state(output->device);
}

const char* error_text(const zarn_audio_output* output, int64_t error)
{
    return output->device_calls->error_text(error);
}

double frames_to_seconds(const zarn_audio_output* output, int64_t frames)
{
    return static_cast<double>(frames) / static_cast<double>(output->sample_rate);
}

void wake_device_thread(zarn_audio_output* output)
{
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on failure.
    [[maybe_unused]] const ssize_t written = write(output->wake_fd, &one, sizeof(one));
}

void clear_wake(zarn_audio_output* output)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(output->wake_fd, &count, sizeof(count));
}

// Sleeps until a command or a block arrives, the device can take frames
// (when `with_device`), or `timeout` seconds have passed (negative: no limit).
void wait_for_work(zarn_audio_output* output, bool with_device, double timeout)
{
    constexpr int MAX_FDS = 16;
    pollfd fds[MAX_FDS + 1];
    fds[0].fd = output->wake_fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    int count = 1;
    if (with_device) {
        const int32_t device_fds = output->device_calls->poll_descriptors(output->device, fds + 1, MAX_FDS);
        if (device_fds > 0) {
            count += device_fds;
        }
    }
    int timeout_ms = -1;
    if (timeout >= 0.0) {
        timeout_ms = static_cast<int>(timeout * 1000.0 + 0.999);
    }
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) {
        return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        clear_wake(output);
    }
    if (count > 1) {
        // Lets devices that signal through their descriptors clear them.
        output->device_calls->poll_handled(output->device, fds + 1, count - 1);
    }
}

// Frames sent to the device that it still holds (position_mutex held).
int64_t device_delay(zarn_audio_output* output)
{
    if (output->position.unpaced) {
        return zarn_audio_position_paced_delay(&output->position, zarn_timer_now());
    }
    const int64_t delay = output->device_calls->delay(output->device);
    // An underrun has played everything; a stopped device holds nothing.
    return delay < 0 ? 0 : delay;
}

// Starts counting the position from zero: after a prepare or a drop.
void reset_position(zarn_audio_output* output)
{
    zarn_mutex_lock(output->position_mutex);
    zarn_audio_position_reset(&output->position);
    output->last_position = 0;
    output->last_position_time = 0.0;
    zarn_mutex_unlock(output->position_mutex);
}

// Takes the next block to write into output->block: the oldest queued one,
// or nothing when the queue is empty (which the queue logs when `log_empty`).
// Returns whether it took one.
bool take_queued_block(zarn_audio_output* output, bool log_empty = false)
{
    zarn_mutex_lock(output->audio_mutex);
    bool taken = false;
    if (log_empty || output->circ_buffer->count > 0) {
        taken = zarn_circular_buffer_pop_front(output->circ_buffer, output->block) == ZARN_OK;
    }
    zarn_mutex_unlock(output->audio_mutex);
    if (taken) {
        zarn_audio_samples_scale_block(output->block, output->channels, output->volume.load());
        output->block_frames = zarn_audio_samples_frames_per_block(output->channels);
        output->block_done = 0;
        output->block_is_silence = false;
    }
    return taken;
}

void take_silence_block(zarn_audio_output* output)
{
    memset(output->block, 0, ZARN_AUDIO_BLOCK_SIZE);
    output->block_frames = zarn_audio_samples_frames_per_block(output->channels);
    output->block_done = 0;
    output->block_is_silence = true;
}

void drop_held_block(zarn_audio_output* output)
{
    output->block_frames = 0;
    output->block_done = 0;
}

// Sends up to `limit` frames of the held block to the device without
// waiting, and counts them. Returns the frames written or the device's error.
int64_t send_held_block(zarn_audio_output* output, int64_t limit)
{
    const int32_t frame_bytes = 2 * output->channels;
    const int64_t frames = std::min<int64_t>(output->block_frames - output->block_done, limit);
    zarn_mutex_lock(output->position_mutex);
    const int64_t result = output->device_calls->write(output->device,
                                                       output->block + output->block_done * frame_bytes, frames);
    if (result > 0) {
        zarn_audio_position_note_sent(&output->position, result, output->block_is_silence);
        output->block_done += static_cast<int32_t>(result);
        if (output->block_done >= output->block_frames) {
            drop_held_block(output);
        }
    }
    zarn_mutex_unlock(output->position_mutex);
    return result;
}

// A write failed: recover the device and, as it was playing, start it
// again (left prepared it would stay silent, as it never starts by itself).
void recover_device(zarn_audio_output* output, int64_t error)
{
    zarn_log_warning("zarn_audio_output_thread_func() : Couldn't write %d frames. Trying to recover...",
                     output->block_frames - output->block_done);
    const int32_t recover_result = output->device_calls->recover(output->device, error);
    if (recover_result < 0) {
        zarn_log_error("zarn_audio_output_thread_func() : Couldn't write frames (%s).",
                       error_text(output, recover_result));
        // Leave the block: the loop must not spin on a device that refuses it.
        drop_held_block(output);
        wait_for_work(output, false, 0.05);
        return;
    }
    if (device_state(output) == ZARN_AUDIO_DEVICE_PREPARED && send_held_block(output, output->block_frames) > 0) {
        const int32_t start_result = output->device_calls->start(output->device);
        if (start_result < 0) {
            zarn_log_error("zarn_audio_output_thread_func() : Couldn't write frames (%s).",
                           error_text(output, start_result));
        }
    }
}

void end_underrun(zarn_audio_output* output)
{
    if (output->in_underrun) {
        output->in_underrun = false;
        zarn_log_warning("zarn_audio_output_thread_func() : Audio stalled for %.0f ms.",
                         (zarn_timer_now() - output->underrun_since) * 1000.0);
    }
}

// One turn of the loop while the device runs: make sure a block is held
// (waiting for the decoder on an empty queue as long as the device has sound
// left), wait until the device has room for it, and send it.
void feed_running_device(zarn_audio_output* output)
{
    if (output->block_frames == 0 && take_queued_block(output)) {
        end_underrun(output);
    }
    const bool unpaced = output->position.unpaced;
    if (output->block_frames == 0) {
        zarn_mutex_lock(output->position_mutex);
        const int64_t held = device_delay(output);
        zarn_mutex_unlock(output->position_mutex);
        const double left = frames_to_seconds(output, held) - ZARN_AUDIO_UNDERRUN_MARGIN_SECONDS;
        if (unpaced || left > 0.0) {
            // A device that does not pace never runs dry: it just waits.
            wait_for_work(output, false, unpaced ? -1.0 : left);
            return;
        }
        if (!output->in_underrun) {
            output->in_underrun = true;
            output->underrun_since = zarn_timer_now();
            zarn_log_warning("zarn_audio_output_thread_func() : Couldn't pop audio block from circular buffer. "
                             "Expect a stall!");
        }
        take_silence_block(output);
    }

    // Writes wait for room for the rest of the block, or a quarter of the
    // buffer when that is less, so the thread wakes a few times per buffer.
    const int64_t wanted = std::max<int64_t>(
        1, std::min<int64_t>(output->block_frames - output->block_done, output->buffer_frames / 4));
    int64_t room = 0;
    if (unpaced) {
        zarn_mutex_lock(output->position_mutex);
        zarn_audio_position_restart_if_dry(&output->position, zarn_timer_now());
        room = output->buffer_frames - device_delay(output);
        zarn_mutex_unlock(output->position_mutex);
        if (room < wanted) {
            wait_for_work(output, false, frames_to_seconds(output, wanted - room));
            return;
        }
    } else {
        const int64_t avail = output->device_calls->avail(output->device);
        if (avail < 0) {
            recover_device(output, avail);
            return;
        }
        room = avail;
        if (room < wanted) {
            wait_for_work(output, true, frames_to_seconds(output, output->block_frames));
            return;
        }
    }
    if (room <= 0) {
        return;
    }
    const int64_t result = send_held_block(output, room);
    if (result < 0) {
        recover_device(output, result);
    }
}

const char* command_name(int32_t command)
{
    switch (command) {
    case AUDIO_COMMAND_PLAY:
        return "AUDIO_COMMAND_PLAY";
    case AUDIO_COMMAND_PAUSE:
        return "AUDIO_COMMAND_PAUSE";
    case AUDIO_COMMAND_STOP:
        return "AUDIO_COMMAND_STOP";
    case AUDIO_COMMAND_PRIME:
        return "AUDIO_COMMAND_PRIME";
    case AUDIO_COMMAND_QUIT:
        return "AUDIO_COMMAND_QUIT";
    default:
        return nullptr;
    }
}

void start_pacing(zarn_audio_output* output)
{
    zarn_mutex_lock(output->position_mutex);
    zarn_audio_position_start_pacing(&output->position, zarn_timer_now());
    zarn_mutex_unlock(output->position_mutex);
}

void stop_pacing(zarn_audio_output* output)
{
    zarn_mutex_lock(output->position_mutex);
    zarn_audio_position_stop_pacing(&output->position, zarn_timer_now());
    zarn_mutex_unlock(output->position_mutex);
}

}  // namespace

// Command bodies: run on the device thread while it holds command_mutex.

static int32_t zarn_audio_output_command_play(zarn_audio_output* output)
{
    assert(output != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_command_play() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PLAY_NOT_INITIALISED;
    }
    const zarn_audio_device* calls = output->device_calls;
    const zarn_audio_device_state state = device_state(output);
    if (state == ZARN_AUDIO_DEVICE_PAUSED) {
        const int32_t result = calls->pause(output->device, false);
        if (result < 0) {
            zarn_log_error("zarn_audio_output_command_play() : Couldn't resume device (%s).",
                           error_text(output, result));
            return ZARN_ALSA_ERROR_RESUME_DEVICE;
        }
        start_pacing(output);
        output->playing = true;
        return ZARN_OK;
    }
    if (state == ZARN_AUDIO_DEVICE_PREPARED) {
        // A device prepared again after running dry holds nothing: give it
        // sound first, as a device started empty runs dry at once.
        if (calls->avail(output->device) >= output->buffer_frames &&
            (output->block_frames != 0 || take_queued_block(output))) {
            send_held_block(output, output->block_frames);
        }
        const int32_t result = calls->start(output->device);
        if (result < 0) {
            zarn_log_error("zarn_audio_output_command_play() : Couldn't start device (%s).",
                           error_text(output, result));
            return ZARN_ALSA_ERROR_START_DEVICE;
        }
        start_pacing(output);
        output->playing = true;
        return ZARN_OK;
    }
    zarn_log_error("zarn_audio_output_command_play() : Expected device state to be 'paused' or 'running'.");
    return ZARN_ALSA_ERROR_PLAY_BAD_STATE;
}

static int32_t zarn_audio_output_command_pause(zarn_audio_output* output)
{
    assert(output != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_command_pause() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PAUSE_NOT_INITIALISED;
    }
    const zarn_audio_device* calls = output->device_calls;
    // A device that ran dry a moment ago was playing too: it is brought back
    // to prepared (silent, nothing lost, as it had played everything), so it
    // does not start again by itself while the movie is paused.
    if (device_state(output) == ZARN_AUDIO_DEVICE_FELL_OUT && calls->prepare(output->device) == 0) {
        stop_pacing(output);
        output->playing = false;
        output->in_underrun = false;
        return ZARN_OK;
    }
    if (device_state(output) != ZARN_AUDIO_DEVICE_RUNNING) {
        zarn_log_error("zarn_audio_output_command_pause() : Expected device state to be 'running'.");
        return ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING;
    }
    const int32_t result = calls->pause(output->device, true);
    if (result < 0) {
        zarn_log_error("zarn_audio_output_command_pause() : Couldn't pause device (%s).", error_text(output, result));
        return ZARN_ALSA_ERROR_PAUSE_DEVICE;
    }
    stop_pacing(output);
    output->playing = false;
    return ZARN_OK;
}

static int32_t zarn_audio_output_command_stop(zarn_audio_output* output)
{
    assert(output != nullptr);
    assert(output->circ_buffer != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_command_stop() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_STOP_NOT_INITIALISED;
    }
    const zarn_audio_device_state state = device_state(output);
    if (state != ZARN_AUDIO_DEVICE_SETUP && state != ZARN_AUDIO_DEVICE_PREPARED && state != ZARN_AUDIO_DEVICE_RUNNING &&
        state != ZARN_AUDIO_DEVICE_PAUSED) {
        zarn_log_error("zarn_audio_output_command_stop() : Expected device state to be 'paused', prepared', "
                       "'running', or 'setup' (%d).",
                       static_cast<int>(state));
        return ZARN_ALSA_ERROR_STOP_BAD_STATE;
    }
    const int32_t result = output->device_calls->drop(output->device);
    if (result < 0) {
        zarn_log_error("zarn_audio_output_command_stop() : Couldn't stop device (%s).", error_text(output, result));
        return ZARN_ALSA_ERROR_STOP_DEVICE;
    }
    zarn_mutex_lock(output->audio_mutex);
    zarn_circular_buffer_clear(output->circ_buffer);
    zarn_mutex_unlock(output->audio_mutex);
    drop_held_block(output);
    output->in_underrun = false;
    output->playing = false;
    reset_position(output);
    return ZARN_OK;
}

static int32_t zarn_audio_output_command_prime(zarn_audio_output* output)
{
    assert(output != nullptr);
    assert(output->circ_buffer != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_command_prime() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PRIME_NOT_INITIALISED;
    }
    const zarn_audio_device* calls = output->device_calls;
    if (device_state(output) != ZARN_AUDIO_DEVICE_PREPARED) {
        zarn_log_info("zarn_audio_output_command_prime() : Device is not prepared so attempting to prepare.");
        if (calls->prepare(output->device) < 0) {
            zarn_log_error("zarn_audio_output_command_prime() : Expected device state to be 'prepared.");
            return ZARN_ALSA_ERROR_PRIME_PREPARE;
        }
        drop_held_block(output);
        reset_position(output);
    }
    // PRIME sends the queue's first blocks, as many as the device buffer
    // takes; the rest of a block that did not fit stays held and goes first
    // once the device runs, so nothing is lost on a small device buffer.
    for (int32_t i = 0; i < ZARN_AUDIO_PRIME_BLOCKS; ++i) {
        if (output->block_frames == 0 && !take_queued_block(output, true)) {
            zarn_log_warning("zarn_audio_output_command_prime() : Couldn't pop audio block from circular buffer.");
            take_silence_block(output);
        }
        const int64_t room = calls->avail(output->device);
        if (room == 0) {
            break;
        }
        const int64_t result = room < 0 ? room : send_held_block(output, room);
        if (result < 0) {
            zarn_log_error("zarn_audio_output_command_prime() : Couldn't send data to the device.");
            return ZARN_ALSA_ERROR_PRIME_WRITE;
        }
        if (output->block_frames != 0) {
            break;  // the device is full
        }
    }
    // A device that took the frames and holds none of them does not pace
    // (ALSA's null and file plugins): the device thread paces it.
    zarn_mutex_lock(output->position_mutex);
    if (!output->position.unpaced && output->position.device_frames > 0 && calls->delay(output->device) == 0) {
        output->position.unpaced = true;
    }
    zarn_mutex_unlock(output->position_mutex);
    return ZARN_OK;
}

// Carries out the pending command (command_mutex taken here). Returns false
// for AUDIO_COMMAND_QUIT.
static bool run_command(zarn_audio_output* output)
{
    zarn_mutex_lock(output->command_mutex);
    const int32_t command = output->command.load();
    const char* name = command_name(command);
    if (name != nullptr) {
        zarn_log_info("zarn_audio_output_thread_func() : %s", name);
    }
    switch (command) {
    case AUDIO_COMMAND_PLAY:
        output->command_result = zarn_audio_output_command_play(output);
        break;
    case AUDIO_COMMAND_PAUSE:
        output->command_result = zarn_audio_output_command_pause(output);
        break;
    case AUDIO_COMMAND_STOP:
        output->command_result = zarn_audio_output_command_stop(output);
        break;
    case AUDIO_COMMAND_PRIME:
        output->command_result = zarn_audio_output_command_prime(output);
        break;
    default:
        break;
    }
    output->command.store(AUDIO_COMMAND_NONE);
    output->command_done = true;
    zarn_cond_var_signal(output->command_cond_var);
    zarn_mutex_unlock(output->command_mutex);
    return command != AUDIO_COMMAND_QUIT;
}

// The device thread's loop: commands first; a running device is fed from the
// queue; otherwise the thread sleeps until a command arrives.
static void run_device(zarn_audio_output* output)
{
    for (;;) {
        while (output->command.load() != AUDIO_COMMAND_NONE) {
            if (!run_command(output)) {
                return;
            }
        }
        const zarn_audio_device_state state = device_state(output);
        if (state == ZARN_AUDIO_DEVICE_RUNNING || state == ZARN_AUDIO_DEVICE_FELL_OUT) {
            feed_running_device(output);
        } else {
            wait_for_work(output, false, -1.0);
        }
    }
}

// The device thread: has the back end open the device while holding
// thread_init_mutex, reports the outcome to open, then carries out commands
// and feeds the running device from the queue until AUDIO_COMMAND_QUIT.
static void* zarn_audio_output_thread_func(void* argument)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(argument);
    assert(output != nullptr);
    assert(output->circ_buffer != nullptr);

    zarn_mutex_lock(output->thread_init_mutex);
    void* device = nullptr;
    int64_t buffer_frames = 0;
    const int32_t setup_result =
        output->device_calls->open(&device, output->channels, output->sample_rate, &buffer_frames);
    if (setup_result == ZARN_OK) {
        output->device = device;
        output->buffer_frames = buffer_frames;
    }
    output->thread_init_result = setup_result;
    output->thread_ready = true;
    zarn_cond_var_signal(output->thread_init_cond_var);
    zarn_mutex_unlock(output->thread_init_mutex);

    if (setup_result == ZARN_OK) {
        run_device(output);
        output->device_calls->close(device);
    }
    zarn_thread_exit(nullptr);
}

// Hands one command to the device thread and waits until it has been carried
// out; returns its result.
static int32_t zarn_audio_output_send_command(zarn_audio_output* output, int32_t command)
{
    assert(output != nullptr);
    zarn_mutex_lock(output->command_mutex);
    output->command_done = false;
    while (!output->command_done) {
        output->command.store(command);
        wake_device_thread(output);
        zarn_cond_var_wait(output->command_cond_var, output->command_mutex);
    }
    const int32_t result = output->command_result;
    zarn_mutex_unlock(output->command_mutex);
    return result;
}

int32_t zarn_audio_output_open(void** handle, const zarn_audio_device* device_calls, int32_t channels,
                               int32_t sample_rate)
{
    assert(handle != nullptr);
    assert(*handle == nullptr);
    assert(device_calls != nullptr);

    zarn_audio_output* output = static_cast<zarn_audio_output*>(zarn_malloc(sizeof(zarn_audio_output)));
    if (output == nullptr) {
        zarn_log_error("zarn_audio_output_open() : Couldn't allocate audio render.");
        return ZARN_ALSA_ERROR_ALLOCATE;
    }
    // All members, the atomics included, are valid as zero bytes.
    memset(static_cast<void*>(output), 0, sizeof(*output));

    // Every later failure logs its line, releases what was built (joining a
    // device thread that has ended by itself) and returns its code here, in
    // one place.
    auto fail = [output](int32_t code, const char* message, const char* reason = nullptr) {
        if (reason != nullptr) {
            zarn_log_error("zarn_audio_output_open() : %s (%s).", message, reason);
        } else {
            zarn_log_error("zarn_audio_output_open() : %s", message);
        }
        zarn_audio_output_free(output);
        return code;
    };

    output->device_calls = device_calls;
    output->wake_fd = -1;
    output->volume = 100;
    zarn_audio_position_init(&output->position, sample_rate);
    output->queue_capacity = zarn_audio_samples_queue_blocks(channels, sample_rate);
    if (zarn_circular_buffer_create(&output->circ_buffer, output->queue_capacity, ZARN_AUDIO_BLOCK_SIZE) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_CIRCULAR_BUFFER, "Couldn't create circular buffer.");
    }
    if (zarn_cond_var_create(&output->thread_init_cond_var) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_THREAD_INIT_COND_VAR, "Couldn't create thread init cond var.");
    }
    if (zarn_mutex_create(&output->thread_init_mutex) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_THREAD_INIT_MUTEX, "Couldn't create thread init mutex.");
    }
    if (zarn_cond_var_create(&output->command_cond_var) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_COMMAND_COND_VAR, "Couldn't create command cond var.");
    }
    if (zarn_mutex_create(&output->command_mutex) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_COMMAND_MUTEX, "Couldn't create command mutex.");
    }
    if (zarn_mutex_create(&output->audio_mutex) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_AUDIO_MUTEX, "Couldn't create audio mutex.");
    }
    if (zarn_mutex_create(&output->position_mutex) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_POSITION_MUTEX, "Couldn't create position mutex.");
    }
    output->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (output->wake_fd < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_WAKE_EVENT, "Couldn't create wake-up event", strerror(errno));
    }

    output->channels = channels;
    output->sample_rate = sample_rate;
    if (zarn_thread_create(&output->thread, zarn_audio_output_thread_func, output) < 0) {
        return fail(ZARN_ALSA_ERROR_CREATE_THREAD, "Couldn't create thread.");
    }

    zarn_mutex_lock(output->thread_init_mutex);
    while (!output->thread_ready) {
        zarn_cond_var_wait(output->thread_init_cond_var, output->thread_init_mutex);
    }
    const int32_t init_result = output->thread_init_result;
    zarn_mutex_unlock(output->thread_init_mutex);
    if (init_result != ZARN_OK) {
        return fail(ZARN_ALSA_ERROR_PREPARE_THREAD, "Couldn't prepare thread.");
    }
    output->initialised = true;
    *handle = output;
    return ZARN_OK;
}

void zarn_audio_output_free(void* handle)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    if (output == nullptr) {
        return;
    }
    if (output->thread != nullptr) {
        // Without `initialised` the device thread has already ended after a
        // failed set-up and is only joined.
        if (output->initialised) {
            zarn_audio_output_send_command(output, AUDIO_COMMAND_QUIT);
        }
        zarn_thread_free(output->thread);
        output->thread = nullptr;
    }
    if (output->wake_fd >= 0) {
        close(output->wake_fd);
    }
    zarn_mutex_free(output->position_mutex);
    zarn_mutex_free(output->audio_mutex);
    zarn_mutex_free(output->command_mutex);
    zarn_cond_var_free(output->command_cond_var);
    zarn_mutex_free(output->thread_init_mutex);
    zarn_cond_var_free(output->thread_init_cond_var);
    zarn_circular_buffer_free(output->circ_buffer);
    memset(static_cast<void*>(output), 0, sizeof(*output));
    zarn_free(output);
}

// Hands `command` to the device thread of an initialised render; refuses a
// render that is not, with `refusal` and its line.
static int32_t send_if_initialised(void* handle, int32_t command, int32_t refusal, const char* refusal_line)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    assert(output != nullptr);
    if (!output->initialised) {
        zarn_log_error("%s", refusal_line);
        return refusal;
    }
    return zarn_audio_output_send_command(output, command);
}

int32_t zarn_audio_output_pause(void* handle)
{
    return send_if_initialised(handle, AUDIO_COMMAND_PAUSE, ZARN_ALSA_ERROR_PAUSE_NOT_INITIALISED,
                               "zarn_audio_output_pause() : This audio render is not initialised.");
}

int32_t zarn_audio_output_play(void* handle)
{
    return send_if_initialised(handle, AUDIO_COMMAND_PLAY, ZARN_ALSA_ERROR_PLAY_NOT_INITIALISED,
                               "zarn_audio_output_play() : This audio render is not initialised.");
}

int32_t zarn_audio_output_prime(void* handle)
{
    return send_if_initialised(handle, AUDIO_COMMAND_PRIME, ZARN_ALSA_ERROR_PRIME_NOT_INITIALISED,
                               "zarn_audio_output_prime() : This audio render is not initialised.");
}

int32_t zarn_audio_output_stop(void* handle)
{
    return send_if_initialised(handle, AUDIO_COMMAND_STOP, ZARN_ALSA_ERROR_STOP_NOT_INITIALISED,
                               "zarn_audio_output_stop() : This audio render is not initialised.");
}

int32_t zarn_audio_output_can_write_buffer(void* handle, bool* out_can_write)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    assert(output != nullptr);
    assert(output->circ_buffer != nullptr);
    assert(out_can_write != nullptr);
    *out_can_write = false;
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_can_write_buffer() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_CAN_WRITE_NOT_INITIALISED;
    }
    // The device thread pops under audio_mutex; taking it here too keeps the
    // read of `count` ordered with those pops. It is held only around queue
    // operations, never across a device write, so this never waits long.
    zarn_mutex_lock(output->audio_mutex);
    *out_can_write = output->circ_buffer->count < output->circ_buffer->capacity;
    zarn_mutex_unlock(output->audio_mutex);
    return ZARN_OK;
}

int32_t zarn_audio_output_write_buffer(void* handle, const uint8_t* data)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    assert(output != nullptr);
    assert(output->circ_buffer != nullptr);
    assert(data != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_write_buffer() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_WRITE_NOT_INITIALISED;
    }
    // The audio track produces Vorbis channel order; devices expect theirs.
    // Reorder a copy, outside the lock.
    uint8_t reordered[ZARN_AUDIO_BLOCK_SIZE];
    const uint8_t* block = data;
    if (zarn_audio_samples_channel_order(output->channels) != nullptr) {
        memcpy(reordered, data, ZARN_AUDIO_BLOCK_SIZE);
        zarn_audio_samples_reorder_block(reordered, output->channels);
        block = reordered;
    }
    zarn_mutex_lock(output->audio_mutex);
    const int32_t result = zarn_circular_buffer_push_back(output->circ_buffer, block);
    zarn_mutex_unlock(output->audio_mutex);
    if (result < 0) {
        zarn_log_error("zarn_audio_output_write_buffer() : Couldn't push an audio block to the circular buffer.");
        return ZARN_ALSA_ERROR_QUEUE_FULL;
    }
    wake_device_thread(output);
    return ZARN_OK;
}

int32_t zarn_audio_output_position(void* handle, int64_t* out_frames)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    assert(output != nullptr);
    assert(out_frames != nullptr);
    if (!output->initialised) {
        zarn_log_error("zarn_audio_output_position() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_POSITION_NOT_INITIALISED;
    }
    // The device thread holds the lock only around a write the device has
    // room for; should it be inside one, the last answer is a block old at
    // most, which beats waiting.
    const double now = zarn_timer_now();
    if (zarn_mutex_try_lock(output->position_mutex) != 0) {
        const double since =
            output->playing ? std::clamp(now - output->last_position_time.load(), 0.0, 0.1) : 0.0;
        *out_frames = output->last_position.load() + static_cast<int64_t>(since * output->sample_rate);
        return ZARN_OK;
    }
    const int64_t heard = zarn_audio_position_heard(&output->position, device_delay(output));
    zarn_mutex_unlock(output->position_mutex);
    output->last_position = heard;
    output->last_position_time = now;
    *out_frames = heard;
    return ZARN_OK;
}

int32_t zarn_audio_output_set_volume(void* handle, int32_t percent)
{
    zarn_audio_output* output = static_cast<zarn_audio_output*>(handle);
    assert(output != nullptr);
    output->volume = std::clamp(percent, 0, 100);
    return ZARN_OK;
}

int32_t zarn_audio_output_queue_capacity(void* handle)
{
    const zarn_audio_output* output = static_cast<const zarn_audio_output*>(handle);
    assert(output != nullptr);
    return output->queue_capacity;
}
