// A movie's life: creation of the decoder record and its worker thread with
// the start-up handshake, the one-slot command mailbox, the worker's loop,
// initialisation (file, headers, tracks, audio render, first frame),
// finalisation and release.
#include "zarn_decoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"

namespace {

void release_frame_images(zarn_decoder* decoder)
{
    for (vpx_image_t*& image : decoder->frame_images) {
        if (image != nullptr) {
            vpx_img_free(image);
            image = nullptr;
        }
    }
    decoder->curr_frame = nullptr;
    decoder->taken_frame = nullptr;
    decoder->last_frame = nullptr;
}

// Carries out one mailbox command on the worker, command_mutex held.
int32_t run_command(zarn_decoder* decoder, int32_t command)
{
    switch (command) {
    case DECODER_COMMAND_PAUSE:
        return zarn_decoder_command_pause(decoder);
    case DECODER_COMMAND_PLAY:
        return zarn_decoder_command_play(decoder);
    case DECODER_COMMAND_SET_TIME:
        return zarn_decoder_command_set_time(decoder, decoder->command_time);
    case DECODER_COMMAND_STOP:
        return zarn_decoder_command_stop(decoder);
    case DECODER_COMMAND_SELECT_AUDIO_TRACK:
        return zarn_decoder_command_select_audio_track(decoder, decoder->command_track);
    default:
        return ZARN_OK;  // acknowledged without effect
    }
}

// Acknowledges the command being carried out and wakes its sender; called
// with command_mutex held, which it releases.
void acknowledge_command(zarn_decoder* decoder, int32_t result)
{
    decoder->command_result = result;
    decoder->command = DECODER_COMMAND_NONE;
    decoder->command_done = true;
    zarn_mutex_unlock(decoder->command_mutex);
    zarn_cond_var_signal(decoder->command_cond_var);
}

// Whether a command waits in the mailbox (read without the lock, as the
// worker's loop does): a slice of the index scan gives way to it.
bool command_waiting(void* decoder)
{
    return static_cast<zarn_decoder*>(decoder)->command.load() != DECODER_COMMAND_NONE;
}

// Whether a playing movie's clock, at `clock_time`, has passed what the
// key-frame index has scanned, so that a skip could not reach the picture
// that is due.
bool index_behind(const zarn_decoder* decoder, double clock_time)
{
    if (decoder->state != ZARN_STATE_PLAYING || zarn_video_track_index_complete(decoder->video_track)) {
        return false;
    }
    const double scanned = static_cast<double>(decoder->video_track->scan_timestamp) /
        static_cast<double>(ZARN_TIME_UNITS_PER_SECOND);
    return scanned <= clock_time + decoder->display_latency.load();
}

// Ends a catching-up slice of the scan: a command waits, or the scan has
// passed the clock as it runs on meanwhile.
bool index_caught_up(void* context)
{
    const zarn_decoder* decoder = static_cast<const zarn_decoder*>(context);
    return command_waiting(context) || !index_behind(decoder, zarn_playback_clock_read(&decoder->clock));
}

// Grows the key-frame index by one slice, when it wants reading. Playing
// has the step first: the slice takes what time is left before the step is
// due again (ZARN_VIDEO_TRACK_SCAN_SLICE_SECONDS at most, so a picture due
// or a command is never held up for long). When the step is overdue and the
// clock has passed what the index knows, a skip cannot reach the picture
// that is due, and decoding every packet up to it would only fall further
// behind: the scan reads on until it passes the clock, for as long as the
// step can spare (zarn_decoder_catch_up_scan_seconds).
void scan_index(zarn_decoder* decoder)
{
    zarn_video_track* track = decoder->video_track;
    const double now = zarn_timer_now();
    if (zarn_video_track_scan_wanted_at(track) > now) {
        return;
    }
    if (decoder->wake_in != 0.0) {
        zarn_video_track_scan_slice(track, std::min(decoder->wake_in, ZARN_VIDEO_TRACK_SCAN_SLICE_SECONDS),
                                    command_waiting, decoder);
    } else if (index_behind(decoder, decoder->curr_time)) {
        const double budget = std::max(zarn_decoder_catch_up_scan_seconds(decoder), ZARN_VIDEO_TRACK_SCAN_SLICE_SECONDS);
        // The clock runs on for the callers meanwhile, as the sound does.
        zarn_playback_clock_extend(&decoder->clock, now + budget);
        zarn_video_track_scan_slice(track, budget, index_caught_up, decoder);
    }
}

// Written by each creation on its caller's thread; read back by the same thread.
thread_local int32_t last_create_failure = ZARN_OK;

}  // namespace

int32_t zarn_decoder_last_create_failure(void)
{
    return last_create_failure;
}

int32_t zarn_decoder_create(zarn_decoder** decoder, const char* path, zarn_event_callback callback,
                            void* user_data)
{
    assert(decoder != nullptr);
    assert(path != nullptr);
    *decoder = nullptr;

    // The path is kept in a fixed field; one that does not fit is refused
    // before anything is built.
    if (strnlen(path, ZARN_DECODER_PATH_SIZE) >= ZARN_DECODER_PATH_SIZE) {
        zarn_log_error("zarn_decoder_create() : Path is too long.");
        last_create_failure = ZARN_DECODER_ERROR_PATH_TOO_LONG;
        return ZARN_DECODER_ERROR_PATH_TOO_LONG;
    }

    void* memory = zarn_malloc(sizeof(zarn_decoder));
    if (memory == nullptr) {
        zarn_log_error("zarn_decoder_create() : Couldn't allocate decoder.");
        last_create_failure = ZARN_DECODER_ERROR_ALLOCATE;
        return ZARN_DECODER_ERROR_ALLOCATE;
    }
    memset(memory, 0, sizeof(zarn_decoder));
    zarn_decoder* created = new (memory) zarn_decoder{};

    // Every later failure logs its line, releases what was built (joining a
    // worker that has ended by itself) and returns its code here, in one
    // place; `cause` is the worker's own code behind a failed start.
    auto fail = [created](int32_t code, const char* message, int32_t cause = ZARN_OK) {
        zarn_log_error("zarn_decoder_create() : %s", message);
        zarn_decoder_free(created);
        last_create_failure = cause != ZARN_OK ? cause : code;
        return code;
    };

    created->event_callback = callback;
    created->user_data = user_data;
    created->active_audio_track = -1;
    created->active_caption_track = -1;
    created->active_video_track = -1;
    created->volume = 100;
    created->display_latency = 0.0;
    created->wake_in = std::numeric_limits<double>::infinity();
    if (zarn_circular_buffer_create(&created->event_buffer, ZARN_DECODER_EVENT_CAPACITY, sizeof(int32_t)) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_EVENT_BUFFER, "Couldn't create event circular buffer.");
    }
    if (zarn_mutex_create(&created->event_mutex) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_EVENT_MUTEX, "Couldn't create event mutex.");
    }
    created->state = ZARN_STATE_INITIALISING;
    memcpy(created->path, path, strlen(path) + 1);
    if (zarn_cond_var_create(&created->init_cond_var) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_INIT_COND_VAR, "Couldn't create init condition variable.");
    }
    if (zarn_mutex_create(&created->init_mutex) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_INIT_MUTEX, "Couldn't create init mutex.");
    }
    if (zarn_cond_var_create(&created->command_cond_var) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_COMMAND_COND_VAR, "Couldn't create command condition variable.");
    }
    if (zarn_mutex_create(&created->command_mutex) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_COMMAND_MUTEX, "Couldn't create command mutex.");
    }
    if (zarn_cond_var_create(&created->wake_cond_var) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_WAKE_COND_VAR, "Couldn't create wake condition variable.");
    }
    if (zarn_thread_create(&created->thread, zarn_decoder_thread_func, created) != ZARN_OK) {
        return fail(ZARN_DECODER_ERROR_CREATE_THREAD, "Couldn't create thread.");
    }

    zarn_mutex_lock(created->init_mutex);
    while (!created->init_done) {
        zarn_cond_var_wait(created->init_cond_var, created->init_mutex);
    }
    const int32_t init_result = created->init_result;
    const int32_t init_failure = created->init_failure;
    zarn_mutex_unlock(created->init_mutex);
    if (init_result != ZARN_OK) {
        // The worker has released what it built and ends by itself.
        return fail(ZARN_DECODER_ERROR_PREPARE_THREAD, "Couldn't prepare thread.", init_failure);
    }

    last_create_failure = ZARN_OK;
    created->initialised = true;
    *decoder = created;
    return ZARN_OK;
}

void zarn_decoder_free(zarn_decoder* decoder)
{
    if (decoder == nullptr) {
        return;
    }
    if (decoder->thread != nullptr) {
        // A worker whose initialisation failed has ended by itself.
        if (decoder->initialised) {
            zarn_decoder_send_command(decoder, DECODER_COMMAND_QUIT, nullptr);
        }
        zarn_thread_free(decoder->thread);
        decoder->thread = nullptr;
    }
    if (decoder->wake_cond_var != nullptr) {
        zarn_cond_var_free(decoder->wake_cond_var);
    }
    if (decoder->command_mutex != nullptr) {
        zarn_mutex_free(decoder->command_mutex);
    }
    if (decoder->command_cond_var != nullptr) {
        zarn_cond_var_free(decoder->command_cond_var);
    }
    if (decoder->init_mutex != nullptr) {
        zarn_mutex_free(decoder->init_mutex);
    }
    if (decoder->init_cond_var != nullptr) {
        zarn_cond_var_free(decoder->init_cond_var);
    }
    if (decoder->event_mutex != nullptr) {
        zarn_mutex_free(decoder->event_mutex);
    }
    if (decoder->event_buffer != nullptr) {
        zarn_circular_buffer_free(decoder->event_buffer);
    }
    decoder->~zarn_decoder();
    memset(static_cast<void*>(decoder), 0, sizeof(zarn_decoder));
    zarn_free(decoder);
}

int32_t zarn_decoder_send_command(zarn_decoder* decoder, int32_t command, const double* time)
{
    assert(decoder != nullptr);

    zarn_mutex_lock(decoder->command_mutex);
    decoder->command_done = false;
    // The command is posted again after every wake-up until the worker has
    // carried it out.
    while (!decoder->command_done) {
        if (time != nullptr) {
            decoder->command_time = *time;
        }
        decoder->command = command;
        zarn_cond_var_signal(decoder->wake_cond_var);
        zarn_cond_var_wait(decoder->command_cond_var, decoder->command_mutex);
    }
    const int32_t result = decoder->command_result;
    zarn_mutex_unlock(decoder->command_mutex);
    return result;
}

int32_t zarn_decoder_pause(zarn_decoder* decoder)
{
    return zarn_decoder_send_command(decoder, DECODER_COMMAND_PAUSE, nullptr);
}

int32_t zarn_decoder_play(zarn_decoder* decoder)
{
    return zarn_decoder_send_command(decoder, DECODER_COMMAND_PLAY, nullptr);
}

int32_t zarn_decoder_stop(zarn_decoder* decoder)
{
    return zarn_decoder_send_command(decoder, DECODER_COMMAND_STOP, nullptr);
}

int32_t zarn_decoder_set_time(zarn_decoder* decoder, double time)
{
    return zarn_decoder_send_command(decoder, DECODER_COMMAND_SET_TIME, &time);
}

int32_t zarn_decoder_select_audio_track(zarn_decoder* decoder, int32_t index)
{
    assert(decoder != nullptr);
    // One sender at a time: the argument stays as written until the worker
    // has carried the command out.
    zarn_mutex_lock(decoder->command_mutex);
    decoder->command_track = index;
    zarn_mutex_unlock(decoder->command_mutex);
    return zarn_decoder_send_command(decoder, DECODER_COMMAND_SELECT_AUDIO_TRACK, nullptr);
}

void* zarn_decoder_thread_func(void* argument)
{
    zarn_decoder* decoder = static_cast<zarn_decoder*>(argument);
    assert(decoder != nullptr);

    zarn_mutex_lock(decoder->init_mutex);
    const int32_t initialised = zarn_decoder_initialise(decoder);
    if (initialised < 0) {
        zarn_log_error("zarn_decoder_thread_func() : Couldn't initialise decoder.");
        decoder->init_result = ZARN_DECODER_ERROR_INITIALISE;
        decoder->init_failure = initialised;
        decoder->init_done = true;
        zarn_cond_var_signal(decoder->init_cond_var);
        zarn_mutex_unlock(decoder->init_mutex);
        // The record may be released as soon as creation has joined this
        // thread, which happens only after it has ended; finalise touches
        // nothing creation releases.
        zarn_decoder_finalise(decoder);
        zarn_thread_exit(nullptr);
    }
    decoder->init_result = ZARN_OK;
    decoder->init_done = true;
    zarn_cond_var_signal(decoder->init_cond_var);
    zarn_mutex_unlock(decoder->init_mutex);

    // The worker sleeps until a command arrives, the playback step is due
    // (a picture's time, the audio queue's top-up, the movie's end) or the
    // key-frame index wants reading on; while paused or stopped only the
    // scan is due. While the scan has headers to read it does not sleep.
    for (;;) {
        zarn_mutex_lock(decoder->command_mutex);
        if (decoder->command == DECODER_COMMAND_NONE && decoder->wake_in != 0.0) {
            const double scan_in = zarn_video_track_scan_wanted_at(decoder->video_track) - zarn_timer_now();
            const double sleep = std::min(decoder->wake_in, scan_in);
            if (std::isinf(sleep)) {
                zarn_cond_var_wait(decoder->wake_cond_var, decoder->command_mutex);
            } else if (sleep > 0.0) {
                zarn_cond_var_timed_wait(decoder->wake_cond_var, decoder->command_mutex, sleep);
            }
        }
        const int32_t command = decoder->command;
        if (command == DECODER_COMMAND_QUIT) {
            acknowledge_command(decoder, ZARN_OK);
            zarn_decoder_finalise(decoder);
            zarn_thread_exit(nullptr);
        }
        if (command != DECODER_COMMAND_NONE) {
            acknowledge_command(decoder, run_command(decoder, command));
            decoder->wake_in = 0.0;  // the step decides what is due next
            continue;
        }
        zarn_mutex_unlock(decoder->command_mutex);
        // A failing step has logged its lines; it is tried again after the
        // time it set (or at the next command).
        zarn_decoder_update(decoder);
        scan_index(decoder);
    }
}

int32_t zarn_decoder_initialise(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (zarn_file_create(&decoder->file, decoder->path, true) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't create input file.");
        return ZARN_DECODER_ERROR_CREATE_INPUT_FILE;
    }
    if (zarn_mutex_create(&decoder->frame_mutex) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't create frame mutex.");
        return ZARN_DECODER_ERROR_CREATE_FRAME_MUTEX;
    }
    if (zarn_timer_create(&decoder->timer) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't create timer.");
        return ZARN_DECODER_ERROR_CREATE_TIMER;
    }
    // Header, magic, complete encoding, frame rate, counts, sizes and the
    // track headers; each failure is logged there under this function's name.
    const int32_t result = zarn_decoder_read_headers(decoder);
    if (result != ZARN_OK) {
        return result;
    }

    decoder->active_audio_track = -1;
    decoder->active_caption_track = -1;
    decoder->active_video_track = -1;
    if (decoder->header.audio_track_count > 0 && zarn_decoder_enable_audio_track(decoder, 0) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't enable audio track.");
        return ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK;
    }
    if (decoder->header.video_track_count < 1 || zarn_decoder_enable_video_track(decoder, 0) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't enable video track.");
        return ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK;
    }

    // The frame images are allocated as pictures are published, so a size
    // the header only claims costs nothing until a picture bears it out.

    decoder->sync_state = VIDEO_SYNC_DECODE;
    decoder->state = ZARN_STATE_STOPPED;
    decoder->loop = false;
    if (zarn_decoder_command_set_time(decoder, 0.0) != ZARN_OK) {
        zarn_log_error("zarn_decoder_initialise() : Couldn't seek to start.");
        return ZARN_DECODER_ERROR_SEEK_TO_START;
    }
    return ZARN_OK;
}

void zarn_decoder_finalise(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (decoder->video_track != nullptr) {
        zarn_video_track_free(decoder->video_track);
        decoder->video_track = nullptr;
    }
    decoder->active_video_track = -1;
    if (decoder->audio_track != nullptr) {
        zarn_audio_track_free(decoder->audio_track);
        decoder->audio_track = nullptr;
    }
    decoder->active_audio_track = -1;
    zarn_decoder_free_headers(decoder);
    if (decoder->audio_render != nullptr) {
        zarn_audio_render_free(decoder->audio_render);
        decoder->audio_render = nullptr;
    }
    if (decoder->timer != nullptr) {
        zarn_timer_free(decoder->timer);
        decoder->timer = nullptr;
    }
    release_frame_images(decoder);
    if (decoder->frame_mutex != nullptr) {
        zarn_mutex_free(decoder->frame_mutex);
        decoder->frame_mutex = nullptr;
    }
    if (decoder->file != nullptr) {
        zarn_file_free(decoder->file);
        decoder->file = nullptr;
    }
}

int32_t zarn_decoder_enable_audio_track(zarn_decoder* decoder, int32_t index)
{
    assert(decoder != nullptr);
    assert(index >= 0 && index < decoder->header.audio_track_count);

    if (decoder->audio_render != nullptr) {
        zarn_audio_render_free(decoder->audio_render);
        decoder->audio_render = nullptr;
    }
    if (decoder->audio_track != nullptr) {
        decoder->active_audio_track = -1;
        zarn_audio_track_free(decoder->audio_track);
        decoder->audio_track = nullptr;
    }
    const zarn_track_header* header = &decoder->audio_track_headers[index];
    // Without a usable sound device the movie still plays, silent and timed
    // by the monotonic clock; the render has logged why.
    const int32_t opened =
        zarn_audio_render_create(&decoder->audio_render, header->audio.channels, header->audio.sample_rate);
    decoder->sound_failure = opened;
    if (opened != ZARN_OK) {
        zarn_log_warning("zarn_decoder_enable_audio_track() : Couldn't open the sound device; playing without sound.");
    }
    zarn_audio_track* track = nullptr;
    if (zarn_audio_track_create(&track, header, decoder->file) != ZARN_OK) {
        zarn_log_error("zarn_decoder_enable_audio_track() : Couldn't create audio track.");
        return ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK;
    }
    decoder->active_audio_track = index;
    decoder->audio_track = track;
    return ZARN_OK;
}

int32_t zarn_decoder_enable_video_track(zarn_decoder* decoder, int32_t index)
{
    assert(decoder != nullptr);
    assert(index >= 0 && index < decoder->header.video_track_count);

    if (decoder->video_track != nullptr) {
        decoder->active_video_track = -1;
        zarn_video_track_free(decoder->video_track);
        decoder->video_track = nullptr;
    }
    zarn_video_track* track = nullptr;
    if (zarn_video_track_create(&track, &decoder->video_track_headers[index], decoder->file,
                                decoder->header.frame_blob_size) != ZARN_OK) {
        zarn_log_error("zarn_decoder_enable_video_track() : Couldn't create video track.");
        return ZARN_DECODER_ERROR_CREATE_VIDEO_TRACK;
    }
    decoder->active_video_track = index;
    decoder->video_track = track;
    return ZARN_OK;
}
