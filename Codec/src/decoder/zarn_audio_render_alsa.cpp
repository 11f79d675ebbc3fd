#include "zarn_audio_render_alsa.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"
#include "zarn_timer.h"

namespace {

// Vorbis channel order → ALSA's (FL FR RL RR FC LFE SL SR, then RC, as ALSA
// numbers its channel positions). Entry i is the Vorbis channel that goes to
// ALSA slot i.
//   3: L C R                      → L R C
//   5: FL C FR RL RR              → FL FR RL RR C
//   6: FL C FR RL RR LFE          → FL FR RL RR C LFE
//   7: FL C FR SL SR RC LFE       → FL FR C LFE SL SR RC
//   8: FL C FR SL SR RL RR LFE    → FL FR RL RR C LFE SL SR
constexpr int32_t ORDER_3[] = {0, 2, 1};
constexpr int32_t ORDER_5[] = {0, 2, 3, 4, 1};
constexpr int32_t ORDER_6[] = {0, 2, 3, 4, 1, 5};
constexpr int32_t ORDER_7[] = {0, 2, 1, 6, 3, 4, 5};
constexpr int32_t ORDER_8[] = {0, 2, 5, 6, 1, 7, 3, 4};

constexpr int32_t MAX_REORDERED_CHANNELS = 8;

// Device states in which the device was playing and fell out of it by itself
// (an underrun, a suspend): the loop writes on, so that the write fails and
// goes through the recovery, which starts the device again.
bool fell_out_of_running(snd_pcm_state_t state)
{
    return state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED;
}

snd_pcm_t* pcm_of(const zarn_audio_render_alsa* record)
{
    return static_cast<snd_pcm_t*>(record->pcm);
}

double frames_to_seconds(const zarn_audio_render_alsa* record, int64_t frames)
{
    return static_cast<double>(frames) / static_cast<double>(record->sample_rate);
}

void wake_device_thread(zarn_audio_render_alsa* record)
{
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on failure.
    [[maybe_unused]] const ssize_t written = write(record->wake_fd, &one, sizeof(one));
}

void clear_wake(zarn_audio_render_alsa* record)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(record->wake_fd, &count, sizeof(count));
}

// Sleeps until a command or a block arrives, the device can take frames
// (when `with_device`), or `timeout` seconds have passed (negative: no limit).
void wait_for_work(zarn_audio_render_alsa* record, bool with_device, double timeout)
{
    constexpr int MAX_FDS = 16;
    pollfd fds[MAX_FDS + 1];
    fds[0].fd = record->wake_fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    int count = 1;
    if (with_device) {
        const int device_fds = snd_pcm_poll_descriptors(pcm_of(record), fds + 1, MAX_FDS);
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
        clear_wake(record);
    }
    if (count > 1) {
        // Lets plugins that signal through their descriptors clear them.
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm_of(record), fds + 1, static_cast<unsigned int>(count - 1), &revents);
    }
}

// Frames of the current run the paced emulation has played by now.
int64_t virtual_position(const zarn_audio_render_alsa* record)
{
    int64_t played = record->virtual_played;
    if (record->virtual_since >= 0.0) {
        played += static_cast<int64_t>((zarn_timer_now() - record->virtual_since) * record->sample_rate);
    }
    return std::min(played, record->device_frames);
}

void start_virtual_clock(zarn_audio_render_alsa* record)
{
    if (record->virtual_since < 0.0) {
        record->virtual_since = zarn_timer_now();
    }
}

void stop_virtual_clock(zarn_audio_render_alsa* record)
{
    record->virtual_played = virtual_position(record);
    record->virtual_since = -1.0;
}

// Frames sent to the device that it still holds (position_mutex held).
int64_t device_delay(zarn_audio_render_alsa* record)
{
    if (record->unpaced) {
        return record->device_frames - virtual_position(record);
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_of(record), &delay) < 0) {
        // An underrun has played everything; a stopped device holds nothing.
        return 0;
    }
    return std::clamp<int64_t>(delay, 0, record->device_frames);
}

// Starts counting the position from zero: after a prepare or a drop.
void reset_position(zarn_audio_render_alsa* record)
{
    zarn_mutex_lock(record->position_mutex);
    record->device_frames = 0;
    record->silence_count = 0;
    record->silence_heard = 0;
    record->last_position = 0;
    record->last_position_time = 0.0;
    record->virtual_played = 0;
    record->virtual_since = -1.0;
    zarn_mutex_unlock(record->position_mutex);
}

// Queued frames heard so far (position_mutex held): frames that left the
// device minus the silence among them. Spans wholly heard are folded in.
int64_t heard_frames(zarn_audio_render_alsa* record)
{
    const int64_t left_device = record->device_frames - device_delay(record);
    int64_t silence = record->silence_heard;
    int32_t kept = 0;
    for (int32_t i = 0; i < record->silence_count; ++i) {
        const int64_t start = record->silence_start[i];
        const int64_t length = record->silence_length[i];
        if (start + length <= left_device) {
            record->silence_heard += length;
            silence += length;
            continue;
        }
        silence += std::clamp<int64_t>(left_device - start, 0, length);
        record->silence_start[kept] = start;
        record->silence_length[kept] = length;
        ++kept;
    }
    record->silence_count = kept;
    return std::max<int64_t>(left_device - silence, 0);
}

// Notes `frames` of silence sent at device frame `start` (position_mutex held).
void note_silence(zarn_audio_render_alsa* record, int64_t start, int64_t frames)
{
    const int32_t last = record->silence_count - 1;
    if (last >= 0 && (record->silence_start[last] + record->silence_length[last] == start ||
                      record->silence_count == ZARN_ALSA_SILENCE_SPANS)) {
        // Joined to the span before (when the list is full, over the gap:
        // the position is then early by that gap until it is heard).
        record->silence_length[last] = start + frames - record->silence_start[last];
        return;
    }
    record->silence_start[record->silence_count] = start;
    record->silence_length[record->silence_count] = frames;
    ++record->silence_count;
}

// Takes the next block to write into record->block: the oldest queued one,
// or nothing when the queue is empty (which the queue logs when `log_empty`).
// Returns whether it took one.
bool take_queued_block(zarn_audio_render_alsa* record, bool log_empty = false)
{
    zarn_mutex_lock(record->audio_mutex);
    bool taken = false;
    if (log_empty || record->circ_buffer->count > 0) {
        taken = zarn_circular_buffer_pop_front(record->circ_buffer, record->block) == ZARN_OK;
    }
    zarn_mutex_unlock(record->audio_mutex);
    if (taken) {
        zarn_audio_render_alsa_scale_block(record->block, record->channels, record->volume.load());
        record->block_frames = zarn_audio_render_alsa_frames_per_block(record->channels);
        record->block_done = 0;
        record->block_is_silence = false;
    }
    return taken;
}

void take_silence_block(zarn_audio_render_alsa* record)
{
    memset(record->block, 0, ZARN_AUDIO_BLOCK_SIZE);
    record->block_frames = zarn_audio_render_alsa_frames_per_block(record->channels);
    record->block_done = 0;
    record->block_is_silence = true;
}

void drop_held_block(zarn_audio_render_alsa* record)
{
    record->block_frames = 0;
    record->block_done = 0;
}

// Sends up to `limit` frames of the held block to the device without
// waiting, and counts them. Returns the frames written or ALSA's error.
snd_pcm_sframes_t send_held_block(zarn_audio_render_alsa* record, int64_t limit)
{
    const int32_t frame_bytes = 2 * record->channels;
    const int64_t frames = std::min<int64_t>(record->block_frames - record->block_done, limit);
    zarn_mutex_lock(record->position_mutex);
    const snd_pcm_sframes_t result = snd_pcm_writei(
        pcm_of(record), record->block + record->block_done * frame_bytes, static_cast<snd_pcm_uframes_t>(frames));
    if (result > 0) {
        if (record->block_is_silence) {
            note_silence(record, record->device_frames, result);
        }
        record->device_frames += result;
        record->block_done += static_cast<int32_t>(result);
        if (record->block_done >= record->block_frames) {
            drop_held_block(record);
        }
    }
    zarn_mutex_unlock(record->position_mutex);
    return result;
}

// A write failed: recover the device and, as it was playing, start it
// again (left prepared it would stay silent because of the start threshold).
void recover_device(zarn_audio_render_alsa* record, snd_pcm_sframes_t error)
{
    snd_pcm_t* pcm = pcm_of(record);
    zarn_log_warning("zarn_audio_render_alsa_thread_func() : Couldn't write %d frames. Trying to recover...",
                     record->block_frames - record->block_done);
    const int recover_result = snd_pcm_recover(pcm, static_cast<int>(error), 1);
    if (recover_result < 0) {
        zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't write frames (%s).",
                       snd_strerror(recover_result));
        // Leave the block: the loop must not spin on a device that refuses it.
        drop_held_block(record);
        wait_for_work(record, false, 0.05);
        return;
    }
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && send_held_block(record, record->block_frames) > 0) {
        const int start_result = snd_pcm_start(pcm);
        if (start_result < 0) {
            zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't write frames (%s).",
                           snd_strerror(start_result));
        }
    }
}

void end_underrun(zarn_audio_render_alsa* record)
{
    if (record->in_underrun) {
        record->in_underrun = false;
        zarn_log_warning("zarn_audio_render_alsa_thread_func() : Audio stalled for %.0f ms.",
                         (zarn_timer_now() - record->underrun_since) * 1000.0);
    }
}

// One turn of the loop while the device runs: make sure a block is held
// (waiting for the decoder on an empty queue as long as the device has sound
// left), wait until the device has room for it, and send it.
void feed_running_device(zarn_audio_render_alsa* record)
{
    if (record->block_frames == 0 && take_queued_block(record)) {
        end_underrun(record);
    }
    if (record->block_frames == 0) {
        zarn_mutex_lock(record->position_mutex);
        const int64_t held = device_delay(record);
        zarn_mutex_unlock(record->position_mutex);
        const double left = frames_to_seconds(record, held) - ZARN_ALSA_UNDERRUN_MARGIN_SECONDS;
        if (record->unpaced || left > 0.0) {
            // A device that does not pace never runs dry: it just waits.
            wait_for_work(record, false, record->unpaced ? -1.0 : left);
            return;
        }
        if (!record->in_underrun) {
            record->in_underrun = true;
            record->underrun_since = zarn_timer_now();
            zarn_log_warning("zarn_audio_render_alsa_thread_func() : Couldn't pop audio block from circular buffer. "
                             "Expect a stall!");
        }
        take_silence_block(record);
    }

    // Writes wait for room for the rest of the block, or a quarter of the
    // buffer when that is less, so the thread wakes a few times per buffer.
    const int64_t wanted = std::max<int64_t>(
        1, std::min<int64_t>(record->block_frames - record->block_done, record->buffer_frames / 4));
    int64_t room = 0;
    if (record->unpaced) {
        zarn_mutex_lock(record->position_mutex);
        if (virtual_position(record) >= record->device_frames) {
            // Ran dry: the emulated device goes on from here, not from the
            // time it would have reached.
            record->virtual_played = record->device_frames;
            record->virtual_since = zarn_timer_now();
        }
        room = record->buffer_frames - device_delay(record);
        zarn_mutex_unlock(record->position_mutex);
        if (room < wanted) {
            wait_for_work(record, false, frames_to_seconds(record, wanted - room));
            return;
        }
    } else {
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_of(record));
        if (avail < 0) {
            recover_device(record, avail);
            return;
        }
        room = avail;
        if (room < wanted) {
            wait_for_work(record, true, frames_to_seconds(record, record->block_frames));
            return;
        }
    }
    if (room <= 0) {
        return;
    }
    const snd_pcm_sframes_t result = send_held_block(record, room);
    if (result < 0) {
        recover_device(record, result);
    }
}

const char* command_name(int32_t command)
{
    switch (command) {
    case ALSA_COMMAND_PLAY:
        return "ALSA_COMMAND_PLAY";
    case ALSA_COMMAND_PAUSE:
        return "ALSA_COMMAND_PAUSE";
    case ALSA_COMMAND_STOP:
        return "ALSA_COMMAND_STOP";
    case ALSA_COMMAND_PRIME:
        return "ALSA_COMMAND_PRIME";
    case ALSA_COMMAND_QUIT:
        return "ALSA_COMMAND_QUIT";
    default:
        return nullptr;
    }
}

}  // namespace

int32_t zarn_audio_render_alsa_frames_per_block(int32_t channels)
{
    assert(channels > 0);
    return ZARN_AUDIO_BLOCK_SIZE / (2 * channels);
}

const int32_t* zarn_audio_render_alsa_channel_order(int32_t channels)
{
    switch (channels) {
    case 3:
        return ORDER_3;
    case 5:
        return ORDER_5;
    case 6:
        return ORDER_6;
    case 7:
        return ORDER_7;
    case 8:
        return ORDER_8;
    default:
        return nullptr;
    }
}

void zarn_audio_render_alsa_reorder_block(uint8_t* block, int32_t channels)
{
    assert(block != nullptr);
    const int32_t* order = zarn_audio_render_alsa_channel_order(channels);
    if (order == nullptr) {
        return;
    }
    const int32_t frames = zarn_audio_render_alsa_frames_per_block(channels);
    const int32_t frame_bytes = 2 * channels;
    uint8_t frame[2 * MAX_REORDERED_CHANNELS];
    for (int32_t f = 0; f < frames; ++f) {
        uint8_t* samples = block + f * frame_bytes;
        memcpy(frame, samples, frame_bytes);
        for (int32_t slot = 0; slot < channels; ++slot) {
            memcpy(samples + 2 * slot, frame + 2 * order[slot], 2);
        }
    }
}

// Command bodies: run on the device thread while it holds command_mutex.

static int32_t zarn_audio_render_alsa_command_play(zarn_audio_render_alsa* record, snd_pcm_t* pcm)
{
    assert(record != nullptr);
    assert(pcm != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_command_play() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PLAY_NOT_INITIALISED;
    }
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_PAUSED) {
        const int result = snd_pcm_pause(pcm, 0);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_command_play() : Couldn't resume device (%s).", snd_strerror(result));
            return ZARN_ALSA_ERROR_RESUME_DEVICE;
        }
        start_virtual_clock(record);
        record->playing = true;
        return ZARN_OK;
    }
    if (state == SND_PCM_STATE_PREPARED) {
        // A device prepared again after running dry holds nothing: give it
        // sound first, as a device started empty runs dry at once.
        if (snd_pcm_avail_update(pcm) >= record->buffer_frames &&
            (record->block_frames != 0 || take_queued_block(record))) {
            send_held_block(record, record->block_frames);
        }
        const int result = snd_pcm_start(pcm);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_command_play() : Couldn't start device (%s).", snd_strerror(result));
            return ZARN_ALSA_ERROR_START_DEVICE;
        }
        start_virtual_clock(record);
        record->playing = true;
        return ZARN_OK;
    }
    zarn_log_error("zarn_audio_render_alsa_command_play() : Expected device state to be 'paused' or 'running'.");
    return ZARN_ALSA_ERROR_PLAY_BAD_STATE;
}

static int32_t zarn_audio_render_alsa_command_pause(zarn_audio_render_alsa* record, snd_pcm_t* pcm)
{
    assert(record != nullptr);
    assert(pcm != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_command_pause() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PAUSE_NOT_INITIALISED;
    }
    // A device that ran dry a moment ago was playing too: it is brought back
    // to prepared (silent, nothing lost, as it had played everything), so it
    // does not start again by itself while the movie is paused.
    if (fell_out_of_running(snd_pcm_state(pcm)) && snd_pcm_prepare(pcm) == 0) {
        stop_virtual_clock(record);
        record->playing = false;
        record->in_underrun = false;
        return ZARN_OK;
    }
    if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) {
        zarn_log_error("zarn_audio_render_alsa_command_pause() : Expected device state to be 'running'.");
        return ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING;
    }
    const int result = snd_pcm_pause(pcm, 1);
    if (result < 0) {
        zarn_log_error("zarn_audio_render_alsa_command_pause() : Couldn't pause device (%s).", snd_strerror(result));
        return ZARN_ALSA_ERROR_PAUSE_DEVICE;
    }
    stop_virtual_clock(record);
    record->playing = false;
    return ZARN_OK;
}

static int32_t zarn_audio_render_alsa_command_stop(zarn_audio_render_alsa* record, snd_pcm_t* pcm)
{
    assert(record != nullptr);
    assert(pcm != nullptr);
    assert(record->circ_buffer != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_command_stop() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_STOP_NOT_INITIALISED;
    }
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state != SND_PCM_STATE_SETUP && state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_RUNNING &&
        state != SND_PCM_STATE_PAUSED) {
        zarn_log_error("zarn_audio_render_alsa_command_stop() : Expected device state to be 'paused', prepared', "
                       "'running', or 'setup' (%d).",
                       static_cast<int>(state));
        return ZARN_ALSA_ERROR_STOP_BAD_STATE;
    }
    const int result = snd_pcm_drop(pcm);
    if (result < 0) {
        zarn_log_error("zarn_audio_render_alsa_command_stop() : Couldn't stop device (%s).", snd_strerror(result));
        return ZARN_ALSA_ERROR_STOP_DEVICE;
    }
    zarn_mutex_lock(record->audio_mutex);
    zarn_circular_buffer_clear(record->circ_buffer);
    zarn_mutex_unlock(record->audio_mutex);
    drop_held_block(record);
    record->in_underrun = false;
    record->playing = false;
    reset_position(record);
    return ZARN_OK;
}

static int32_t zarn_audio_render_alsa_command_prime(zarn_audio_render_alsa* record, snd_pcm_t* pcm)
{
    assert(record != nullptr);
    assert(pcm != nullptr);
    assert(record->circ_buffer != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_command_prime() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_COMMAND_PRIME_NOT_INITIALISED;
    }
    if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) {
        zarn_log_info("zarn_audio_render_alsa_command_prime() : Device is not prepared so attempting to prepare.");
        if (snd_pcm_prepare(pcm) < 0) {
            zarn_log_error("zarn_audio_render_alsa_command_prime() : Expected device state to be 'prepared.");
            return ZARN_ALSA_ERROR_PRIME_PREPARE;
        }
        drop_held_block(record);
        reset_position(record);
    }
    // PRIME sends the queue's first blocks, as many as the device buffer
    // takes; the rest of a block that did not fit stays held and goes first
    // once the device runs, so nothing is lost on a small device buffer.
    for (int32_t i = 0; i < ZARN_ALSA_PRIME_BLOCKS; ++i) {
        if (record->block_frames == 0 && !take_queued_block(record, true)) {
            zarn_log_warning("zarn_audio_render_alsa_command_prime() : Couldn't pop audio block from circular buffer.");
            take_silence_block(record);
        }
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        if (room == 0) {
            break;
        }
        const snd_pcm_sframes_t result = room < 0 ? room : send_held_block(record, room);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_command_prime() : Couldn't send data to the device.");
            return ZARN_ALSA_ERROR_PRIME_WRITE;
        }
        if (record->block_frames != 0) {
            break;  // the device is full
        }
    }
    // A device that took the frames and holds none of them does not pace
    // (ALSA's null and file plugins): the device thread paces it.
    snd_pcm_sframes_t delay = 0;
    if (!record->unpaced && record->device_frames > 0 && snd_pcm_delay(pcm, &delay) == 0 && delay == 0) {
        record->unpaced = true;
    }
    return ZARN_OK;
}

// Carries out the pending command (command_mutex taken here). Returns false
// for ALSA_COMMAND_QUIT.
static bool run_command(zarn_audio_render_alsa* record)
{
    snd_pcm_t* pcm = pcm_of(record);
    zarn_mutex_lock(record->command_mutex);
    const int32_t command = record->command.load();
    const char* name = command_name(command);
    if (name != nullptr) {
        zarn_log_info("zarn_audio_render_alsa_thread_func() : %s", name);
    }
    switch (command) {
    case ALSA_COMMAND_PLAY:
        record->command_result = zarn_audio_render_alsa_command_play(record, pcm);
        break;
    case ALSA_COMMAND_PAUSE:
        record->command_result = zarn_audio_render_alsa_command_pause(record, pcm);
        break;
    case ALSA_COMMAND_STOP:
        record->command_result = zarn_audio_render_alsa_command_stop(record, pcm);
        break;
    case ALSA_COMMAND_PRIME:
        record->command_result = zarn_audio_render_alsa_command_prime(record, pcm);
        break;
    default:
        break;
    }
    record->command.store(ALSA_COMMAND_NONE);
    record->command_done = true;
    zarn_cond_var_signal(record->command_cond_var);
    zarn_mutex_unlock(record->command_mutex);
    return command != ALSA_COMMAND_QUIT;
}

// The device thread's loop: commands first; a running device is fed from the
// queue; otherwise the thread sleeps until a command arrives.
static void run_device(zarn_audio_render_alsa* record)
{
    for (;;) {
        while (record->command.load() != ALSA_COMMAND_NONE) {
            if (!run_command(record)) {
                return;
            }
        }
        const snd_pcm_state_t state = snd_pcm_state(pcm_of(record));
        if (state == SND_PCM_STATE_RUNNING || fell_out_of_running(state)) {
            feed_running_device(record);
        } else {
            wait_for_work(record, false, -1.0);
        }
    }
}

// The device thread: opens and sets up the device while holding
// thread_init_mutex, reports the outcome to open, then carries out commands
// and feeds the running device from the queue until ALSA_COMMAND_QUIT.
static void* zarn_audio_render_alsa_thread_func(void* argument)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(argument);
    assert(record != nullptr);
    assert(record->circ_buffer != nullptr);

    snd_output_t* output = nullptr;
    snd_pcm_t* pcm = nullptr;
    snd_pcm_sw_params_t* sw_params = nullptr;
    int32_t setup_result = ZARN_OK;

    zarn_mutex_lock(record->thread_init_mutex);
    int result = snd_output_stdio_attach(&output, stdout, 0);
    if (result < 0) {
        zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't attach stdio to output (%s).",
                       snd_strerror(result));
        setup_result = ZARN_ALSA_ERROR_ATTACH_OUTPUT;
    }
    if (setup_result == ZARN_OK) {
        result = snd_pcm_open(&pcm, ZARN_ALSA_DEVICE_NAME, SND_PCM_STREAM_PLAYBACK, 0);
        if (result < 0) {
            pcm = nullptr;
            zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't open device (%s).", snd_strerror(result));
            setup_result = ZARN_ALSA_ERROR_OPEN_DEVICE;
        }
    }
    if (setup_result == ZARN_OK) {
        result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    static_cast<unsigned int>(record->channels),
                                    static_cast<unsigned int>(record->sample_rate), 1, ZARN_ALSA_LATENCY_US);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't set hw params (%s).", snd_strerror(result));
            setup_result = ZARN_ALSA_ERROR_SET_HW_PARAMS;
        }
    }
    if (setup_result == ZARN_OK) {
        snd_pcm_sw_params_malloc(&sw_params);
        snd_pcm_sw_params_current(pcm, sw_params);
        result = snd_pcm_sw_params_set_start_threshold(pcm, sw_params, ZARN_ALSA_START_THRESHOLD);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't set start threshold (%s).",
                           snd_strerror(result));
            setup_result = ZARN_ALSA_ERROR_SET_START_THRESHOLD;
        }
    }
    if (setup_result == ZARN_OK) {
        result = snd_pcm_sw_params(pcm, sw_params);
        if (result < 0) {
            zarn_log_error("zarn_audio_render_alsa_thread_func() : Couldn't set sw params (%s).", snd_strerror(result));
            setup_result = ZARN_ALSA_ERROR_SET_SW_PARAMS;
        }
    }

    if (setup_result == ZARN_OK) {
        snd_pcm_uframes_t buffer_size = 0;
        snd_pcm_uframes_t period_size = 0;
        snd_pcm_get_params(pcm, &buffer_size, &period_size);
        record->pcm = pcm;
        record->buffer_frames = static_cast<int64_t>(buffer_size);
    }
    record->thread_init_result = setup_result;
    record->thread_ready = true;
    zarn_cond_var_signal(record->thread_init_cond_var);
    zarn_mutex_unlock(record->thread_init_mutex);

    if (setup_result == ZARN_OK) {
        run_device(record);
    }

    if (sw_params != nullptr) {
        snd_pcm_sw_params_free(sw_params);
    }
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
    }
    if (output != nullptr) {
        snd_output_close(output);
    }
    zarn_thread_exit(nullptr);
}

// Hands one command to the device thread and waits until it has been carried
// out; returns its result.
static int32_t zarn_audio_render_alsa_send_command(zarn_audio_render_alsa* record, int32_t command)
{
    assert(record != nullptr);
    zarn_mutex_lock(record->command_mutex);
    record->command_done = false;
    while (!record->command_done) {
        record->command.store(command);
        wake_device_thread(record);
        zarn_cond_var_wait(record->command_cond_var, record->command_mutex);
    }
    const int32_t result = record->command_result;
    zarn_mutex_unlock(record->command_mutex);
    return result;
}

int32_t zarn_audio_render_alsa_open(void** handle, int32_t channels, int32_t sample_rate)
{
    assert(handle != nullptr);
    assert(*handle == nullptr);

    zarn_audio_render_alsa* record =
        static_cast<zarn_audio_render_alsa*>(zarn_malloc(sizeof(zarn_audio_render_alsa)));
    if (record == nullptr) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't allocate audio render.");
        return ZARN_ALSA_ERROR_ALLOCATE;
    }
    // All members, the atomics included, are valid as zero bytes.
    memset(static_cast<void*>(record), 0, sizeof(*record));
    *handle = record;

    record->wake_fd = -1;
    record->volume = 100;
    record->virtual_since = -1.0;
    record->queue_capacity = zarn_audio_render_alsa_queue_blocks(channels, sample_rate);
    int32_t code = ZARN_OK;
    if (zarn_circular_buffer_create(&record->circ_buffer, record->queue_capacity, ZARN_AUDIO_BLOCK_SIZE) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create circular buffer.");
        code = ZARN_ALSA_ERROR_CREATE_CIRCULAR_BUFFER;
    } else if (zarn_cond_var_create(&record->thread_init_cond_var) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create thread init cond var.");
        code = ZARN_ALSA_ERROR_CREATE_THREAD_INIT_COND_VAR;
    } else if (zarn_mutex_create(&record->thread_init_mutex) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create thread init mutex.");
        code = ZARN_ALSA_ERROR_CREATE_THREAD_INIT_MUTEX;
    } else if (zarn_cond_var_create(&record->command_cond_var) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create command cond var.");
        code = ZARN_ALSA_ERROR_CREATE_COMMAND_COND_VAR;
    } else if (zarn_mutex_create(&record->command_mutex) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create command mutex.");
        code = ZARN_ALSA_ERROR_CREATE_COMMAND_MUTEX;
    } else if (zarn_mutex_create(&record->audio_mutex) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create audio mutex.");
        code = ZARN_ALSA_ERROR_CREATE_AUDIO_MUTEX;
    } else if (zarn_mutex_create(&record->position_mutex) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create position mutex.");
        code = ZARN_ALSA_ERROR_CREATE_POSITION_MUTEX;
    } else if ((record->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create wake-up event (%s).", strerror(errno));
        code = ZARN_ALSA_ERROR_CREATE_WAKE_EVENT;
    }

    if (code == ZARN_OK) {
        record->channels = channels;
        record->sample_rate = sample_rate;
        if (zarn_thread_create(&record->thread, zarn_audio_render_alsa_thread_func, record) < 0) {
            zarn_log_error("zarn_audio_render_alsa_open() : Couldn't create thread.");
            code = ZARN_ALSA_ERROR_CREATE_THREAD;
        }
    }

    if (code == ZARN_OK) {
        zarn_mutex_lock(record->thread_init_mutex);
        while (!record->thread_ready) {
            zarn_cond_var_wait(record->thread_init_cond_var, record->thread_init_mutex);
        }
        const int32_t init_result = record->thread_init_result;
        zarn_mutex_unlock(record->thread_init_mutex);
        if (init_result != ZARN_OK) {
            zarn_log_error("zarn_audio_render_alsa_open() : Couldn't prepare thread.");
            code = ZARN_ALSA_ERROR_PREPARE_THREAD;
        }
    }

    if (code != ZARN_OK) {
        zarn_audio_render_alsa_free(record);
        *handle = nullptr;
        return code;
    }
    record->initialised = true;
    return ZARN_OK;
}

void zarn_audio_render_alsa_free(void* handle)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    if (record == nullptr) {
        return;
    }
    if (record->thread != nullptr) {
        // Without `initialised` the device thread has already ended after a
        // failed set-up and is only joined.
        if (record->initialised) {
            zarn_audio_render_alsa_send_command(record, ALSA_COMMAND_QUIT);
        }
        zarn_thread_free(record->thread);
        record->thread = nullptr;
    }
    if (record->wake_fd >= 0) {
        close(record->wake_fd);
    }
    zarn_mutex_free(record->position_mutex);
    zarn_mutex_free(record->audio_mutex);
    zarn_mutex_free(record->command_mutex);
    zarn_cond_var_free(record->command_cond_var);
    zarn_mutex_free(record->thread_init_mutex);
    zarn_cond_var_free(record->thread_init_cond_var);
    zarn_circular_buffer_free(record->circ_buffer);
    memset(static_cast<void*>(record), 0, sizeof(*record));
    zarn_free(record);
}

int32_t zarn_audio_render_alsa_pause(void* handle)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_pause() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_PAUSE_NOT_INITIALISED;
    }
    return zarn_audio_render_alsa_send_command(record, ALSA_COMMAND_PAUSE);
}

int32_t zarn_audio_render_alsa_play(void* handle)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_play() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_PLAY_NOT_INITIALISED;
    }
    return zarn_audio_render_alsa_send_command(record, ALSA_COMMAND_PLAY);
}

int32_t zarn_audio_render_alsa_prime(void* handle)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_prime() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_PRIME_NOT_INITIALISED;
    }
    return zarn_audio_render_alsa_send_command(record, ALSA_COMMAND_PRIME);
}

int32_t zarn_audio_render_alsa_stop(void* handle)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_stop() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_STOP_NOT_INITIALISED;
    }
    return zarn_audio_render_alsa_send_command(record, ALSA_COMMAND_STOP);
}

int32_t zarn_audio_render_alsa_can_write_buffer(void* handle, bool* out_can_write)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    assert(record->circ_buffer != nullptr);
    assert(out_can_write != nullptr);
    *out_can_write = false;
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_can_write_buffer() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_CAN_WRITE_NOT_INITIALISED;
    }
    // The device thread pops under audio_mutex; taking it here too keeps the
    // read of `count` ordered with those pops. It is held only around queue
    // operations, never across a device write, so this never waits long.
    zarn_mutex_lock(record->audio_mutex);
    *out_can_write = record->circ_buffer->count < record->circ_buffer->capacity;
    zarn_mutex_unlock(record->audio_mutex);
    return ZARN_OK;
}

int32_t zarn_audio_render_alsa_write_buffer(void* handle, const uint8_t* data)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    assert(record->circ_buffer != nullptr);
    assert(data != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_write_buffer() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_WRITE_NOT_INITIALISED;
    }
    // The audio track produces Vorbis channel order; the device expects
    // ALSA's. Reorder a copy, outside the lock.
    uint8_t reordered[ZARN_AUDIO_BLOCK_SIZE];
    const uint8_t* block = data;
    if (zarn_audio_render_alsa_channel_order(record->channels) != nullptr) {
        memcpy(reordered, data, ZARN_AUDIO_BLOCK_SIZE);
        zarn_audio_render_alsa_reorder_block(reordered, record->channels);
        block = reordered;
    }
    zarn_mutex_lock(record->audio_mutex);
    const int32_t result = zarn_circular_buffer_push_back(record->circ_buffer, block);
    zarn_mutex_unlock(record->audio_mutex);
    if (result < 0) {
        zarn_log_error("zarn_audio_render_alsa_write_buffer() : Couldn't push an audio block to the circular buffer.");
        return ZARN_ALSA_ERROR_QUEUE_FULL;
    }
    wake_device_thread(record);
    return ZARN_OK;
}

int32_t zarn_audio_render_alsa_position(void* handle, int64_t* out_frames)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    assert(out_frames != nullptr);
    if (!record->initialised) {
        zarn_log_error("zarn_audio_render_alsa_position() : This audio render is not initialised.");
        return ZARN_ALSA_ERROR_POSITION_NOT_INITIALISED;
    }
    // The device thread holds the lock only around a write the device has
    // room for; should it be inside one, the last answer is a block old at
    // most, which beats waiting.
    const double now = zarn_timer_now();
    if (zarn_mutex_try_lock(record->position_mutex) != 0) {
        const double since =
            record->playing ? std::clamp(now - record->last_position_time.load(), 0.0, 0.1) : 0.0;
        *out_frames = record->last_position.load() + static_cast<int64_t>(since * record->sample_rate);
        return ZARN_OK;
    }
    const int64_t heard = heard_frames(record);
    zarn_mutex_unlock(record->position_mutex);
    record->last_position = heard;
    record->last_position_time = now;
    *out_frames = heard;
    return ZARN_OK;
}

int32_t zarn_audio_render_alsa_set_volume(void* handle, int32_t percent)
{
    zarn_audio_render_alsa* record = static_cast<zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    record->volume = std::clamp(percent, 0, 100);
    return ZARN_OK;
}

int32_t zarn_audio_render_alsa_queue_capacity(void* handle)
{
    const zarn_audio_render_alsa* record = static_cast<const zarn_audio_render_alsa*>(handle);
    assert(record != nullptr);
    return record->queue_capacity;
}

int32_t zarn_audio_render_alsa_queue_blocks(int32_t channels, int32_t sample_rate)
{
    const double block_seconds = static_cast<double>(zarn_audio_render_alsa_frames_per_block(channels)) /
        static_cast<double>(std::max(sample_rate, 1));
    const double blocks = std::ceil(ZARN_ALSA_QUEUE_SECONDS / block_seconds);
    return std::max(ZARN_ALSA_MIN_QUEUE_BLOCKS, static_cast<int32_t>(std::min(blocks, 4096.0)));
}

void zarn_audio_render_alsa_scale_block(uint8_t* block, int32_t channels, int32_t percent)
{
    assert(block != nullptr);
    if (percent >= 100) {
        return;
    }
    const int32_t samples = zarn_audio_render_alsa_frames_per_block(channels) * channels;
    for (int32_t i = 0; i < samples; ++i) {
        int16_t sample = 0;
        memcpy(&sample, block + 2 * i, 2);
        sample = static_cast<int16_t>(sample * percent / 100);
        memcpy(block + 2 * i, &sample, 2);
    }
}
