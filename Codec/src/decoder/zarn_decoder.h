// The decoder record of one open movie, shared by the caller's thread and the
// movie's worker thread, and the decoder's operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <vpx/vpx_image.h>

#include "../common/zarn_file.h"
#include "../common/zarn_format.h"
#include "../zarn.h"
#include "zarn_audio_render.h"
#include "zarn_audio_track.h"
#include "zarn_circular_buffer.h"
#include "zarn_cond_var.h"
#include "zarn_mutex.h"
#include "zarn_playback_clock.h"
#include "zarn_thread.h"
#include "zarn_timer.h"
#include "zarn_video_track.h"

// What the video side of the playback step does next.
// The next step decodes the next packet.
constexpr int32_t VIDEO_SYNC_DECODE = 0;
// A decoded picture is held until its time comes; the next step looks at
// it again without decoding.
constexpr int32_t VIDEO_SYNC_EARLY = 1;
// The end of the stream has been read: the last picture stays up, and the
// movie ends once the clock reaches end_time.
constexpr int32_t VIDEO_SYNC_ENDING = 2;

// Mailbox commands.
constexpr int32_t DECODER_COMMAND_NONE = 0;
constexpr int32_t DECODER_COMMAND_PAUSE = 1;
constexpr int32_t DECODER_COMMAND_PLAY = 2;
constexpr int32_t DECODER_COMMAND_SET_TIME = 3;
constexpr int32_t DECODER_COMMAND_STOP = 4;
constexpr int32_t DECODER_COMMAND_QUIT = 5;
constexpr int32_t DECODER_COMMAND_SELECT_AUDIO_TRACK = 6;  // command_track: the index, or -1

constexpr int32_t ZARN_DECODER_EVENT_CAPACITY = 32;
constexpr size_t ZARN_DECODER_PATH_SIZE = 256;
// Frame images the worker rotates through, so that the one waiting and the one
// the caller took last are never written while they may be read.
constexpr int ZARN_DECODER_FRAME_IMAGES = 3;

struct zarn_decoder {
    zarn_audio_render* audio_render;           // null without an audio track
    zarn_file* file;
    zarn_header header;
    zarn_timer* timer;
    std::atomic<int32_t> state;                // ZARN_STATE_*
    std::atomic<bool> initialised;             // creation completed
    std::atomic<bool> loop;
    char path[ZARN_DECODER_PATH_SIZE];
    // The playback clock as callers read it (see zarn_playback_clock.h).
    zarn_playback_clock clock;
    zarn_event_callback event_callback;
    void* user_data;
    zarn_mutex* event_mutex;
    zarn_circular_buffer* event_buffer;        // ZARN_DECODER_EVENT_CAPACITY int32 events
    zarn_mutex* frame_mutex;
    std::atomic<vpx_image_t*> curr_frame;      // waiting frame image, or null
    zarn_thread* thread;
    zarn_cond_var* init_cond_var;
    zarn_mutex* init_mutex;
    int32_t sync_state;                        // VIDEO_SYNC_*
    bool init_done;                            // guarded by init_mutex
    int32_t init_result;
    int32_t init_failure;                      // the code initialisation failed with (init_mutex)
    zarn_cond_var* command_cond_var;
    zarn_mutex* command_mutex;
    bool command_done;                         // guarded by command_mutex
    std::atomic<int32_t> command;              // DECODER_COMMAND_*
    double command_time;
    int32_t command_track;                     // argument of the audio track selection
    int32_t command_result;
    zarn_track_header* audio_track_headers;    // audio_track_count records
    zarn_track_header* caption_track_headers;  // always null
    zarn_track_header* video_track_headers;    // video_track_count records
    zarn_audio_track* audio_track;
    void* caption_track;                       // always null
    zarn_video_track* video_track;
    // -1 for none. Written by the worker; the caller reads it without a lock.
    std::atomic<int32_t> active_audio_track;
    int32_t active_caption_track;              // always -1
    int32_t active_video_track;                // -1 for none
    // Frame image rotation (guarded by frame_mutex): the images, and the one
    // the caller took last. The worker copies each new picture into an image
    // that is neither waiting nor taken, so no image is written while the
    // caller may read it.
    vpx_image_t* frame_images[ZARN_DECODER_FRAME_IMAGES];
    vpx_image_t* taken_frame;
    // The image holding the picture published last (worker only); published
    // again when a seek ends on packets that show no picture.
    vpx_image_t* last_frame;

    // Playback timing (worker only). With an audio render the clock is the
    // time of the sound being heard: audio_base_time plus the render's
    // position; without one it is the monotonic timer's.
    double audio_base_time;       // media time of render position 0 (seconds)
    // The worker's reading of the clock's source at the current step
    // (seconds): what the pictures are timed by.
    double curr_time;
    double last_packet_time;      // timestamp of the last decoded packet (seconds)
    double packet_spacing;        // from the packet decoded before it (seconds; 0 after a seek)
    double end_time;              // VIDEO_SYNC_ENDING: the movie ends when the clock reaches it
    // Silence still to be sent before the sound track's first sample, in
    // sample frames: a movie played from before its start hears nothing
    // until the clock reaches 0.
    int64_t audio_lead_in_frames;
    // The next picture decoded is shown whatever its time: the key frame a
    // skip jumped to.
    bool show_next_picture;
    // Monotonic seconds when playing last published a picture (or started).
    double last_publish_wall_time;
    // Seconds until the next playback step is due: 0 for at once, +infinity
    // for nothing due (the worker sleeps until a command arrives). Each
    // thing due lowers it.
    double wake_in;
    // Wakes the worker from its sleep; signalled under command_mutex by
    // every command sender.
    zarn_cond_var* wake_cond_var;
    std::atomic<int32_t> volume;  // percent applied to the sound, 0..100
    std::atomic<double> display_latency;  // seconds frames are published ahead
    // Told on the worker after each publication (guarded by frame_mutex).
    zarn_frame_callback frame_callback;
    void* frame_user_data;

    // What playback has met since the movie was opened, for the caller's
    // statistics and notices: written by the worker, read without a lock.
    std::atomic<int64_t> pictures_shown;    // published while playing
    std::atomic<int64_t> pictures_dropped;  // decoded, but late and not shown
    std::atomic<int64_t> pictures_skipped;  // jumped over to a later key frame
    std::atomic<bool> damaged;              // a broken packet ended the stream early
    std::atomic<double> damage_time;        // the last packet before it (seconds)
    // 0, or the code the sound device failed to open with (the movie plays
    // silent).
    std::atomic<int32_t> sound_failure;
};

// The movie's headers in the record, through the shared header reader
// (zarn_movie_headers.h). Each failure is logged under
// zarn_decoder_initialise's name (the function that reports it to creation)
// or its own, one line each.

// Reads the movie header and the track headers from decoder->file into
// decoder->header, audio_track_headers and video_track_headers (with
// data_position filled in), checking the magic words, a complete encoding,
// the frame rate, the track counts, the picture size and the frame blob size
// against the file. Returns what zarn_movie_headers_read returns; on
// failure no header array is left.
int32_t zarn_decoder_read_headers(zarn_decoder* decoder);
// Reads header.audio_track_count track headers from the file position on,
// each followed by its data, into a new audio_track_headers (none for a
// count of 0). Returns what zarn_movie_headers_examine_audio returns.
int32_t zarn_decoder_examine_audio_tracks(zarn_decoder* decoder);
// Reads header.video_track_count track headers from the file position on
// into a new video_track_headers, data_position set to the packets that
// follow. Returns what zarn_movie_headers_examine_video returns.
int32_t zarn_decoder_examine_video_tracks(zarn_decoder* decoder);
// Releases the track header arrays (each only if present).
void zarn_decoder_free_headers(zarn_decoder* decoder);

// Events and the frame hand-off.

// Worker side: queues `event` for the caller under event_mutex; nothing
// without a callback. A full queue loses the event (the buffer logs it).
void zarn_decoder_fire_event(zarn_decoder* decoder, int32_t event);
// Caller side: hands every queued event to the callback, oldest first, under
// event_mutex. Returns 0, or ZARN_DECODER_ERROR_NO_EVENT_PENDING should the
// queue hold fewer events than it counted.
int32_t zarn_decoder_pulse_events(zarn_decoder* decoder);
// Worker side: makes `image` (one of frame_images) the waiting frame, under
// frame_mutex.
void zarn_decoder_set_current_frame(zarn_decoder* decoder, vpx_image_t* image);
// Writes whether a frame is waiting (no lock, never blocks). Returns 0.
int32_t zarn_decoder_is_frame_ready(zarn_decoder* decoder, bool* out_ready);
// Takes the waiting frame (asserted present) as planes under frame_mutex; it
// is then the taken frame, which the worker does not write. Returns 0.
int32_t zarn_decoder_get_current_frame(zarn_decoder* decoder, zarn_frame* out_frame);
// Writes the playback clock, in seconds (no lock). Returns 0.
int32_t zarn_decoder_get_time(zarn_decoder* decoder, double* out_time);
// Takes the waiting frame converted into `output` in pixel format `format`
// (ZARN_PIXEL_FORMAT_*; 2 converts nothing). Returns 0;
// ZARN_DECODER_ERROR_NO_CURRENT_FRAME, logged and with `output` untouched,
// when no frame is waiting; ZARN_DECODER_ERROR_BAD_PIXEL_FORMAT for an
// unknown format (the frame is taken all the same).
int32_t zarn_decoder_blit_current_frame(zarn_decoder* decoder, int32_t format, uint8_t* output,
                                        int32_t output_stride);
// Worker side: copies the video track's decoded picture into a free frame
// image and publishes it. Returns 0, the track's code when the last decoded
// packet left no picture, or ZARN_DECODER_ERROR_ALLOCATE_FRAME_IMAGES when
// the image cannot be allocated.
int32_t zarn_decoder_publish_picture(zarn_decoder* decoder);

// The playback step and the command bodies (worker thread, command_mutex
// held for the commands). Each failure is logged.

// Seeks the audio track to `time` and sets where its sound lies on the
// clock: the track's first sample after the seek, or silence first for a
// time before the start. Returns the track's seek result (0).
int32_t zarn_decoder_place_sound(zarn_decoder* decoder, double time);
// The clock's source now, in seconds: the sound's when the movie has an
// audio render, otherwise the monotonic timer's. Advances only while playing.
double zarn_decoder_clock(zarn_decoder* decoder);
// One playback step while playing (nothing otherwise): moves the clock,
// shows the picture that is due, tops up the audio and ends the movie once
// the last picture's period and the sound up to it have played. Sets
// wake_in. Returns 0, ZARN_DECODER_ERROR_UPDATE_VIDEO,
// ZARN_DECODER_ERROR_UPDATE_AUDIO, or at the end
// ZARN_DECODER_ERROR_END_STOP_PLAYBACK or ZARN_DECODER_ERROR_END_START_PLAYBACK.
// When decoding falls behind, late pictures are dropped but the picture
// goes on: a step decodes at least one packet whatever the frame rate (and
// for about a frame period at most), a key frame reached by a skip is
// decoded and shown, a late picture is shown when none has been for
// ZARN_DECODER_LATE_PICTURE_INTERVAL, and once the clock has passed the
// last picture the movie ends without decoding on to it.
int32_t zarn_decoder_update(zarn_decoder* decoder);
// Longest time a playing movie goes without a new picture while decoding
// keeps up with at least one packet in that time (wall seconds).
constexpr double ZARN_DECODER_MAX_PICTURE_GAP = 0.5;
// A late picture is shown all the same when none has been shown for this
// long (wall seconds): it is newer than the one standing, so closer to the
// clock; dropping it pays only while a picture in time follows soon.
constexpr double ZARN_DECODER_LATE_PICTURE_INTERVAL = 0.1;
// While a playing step is overdue and the clock has passed what the
// key-frame index knows: how long the index scan may read on before the
// step is owed again (seconds; may be 0 or less). Until a picture is owed
// (ZARN_DECODER_MAX_PICTURE_GAP after the last one, less a frame period to
// decode it), and with sound no longer than half the audio queue lasts, as
// the step has just filled it.
double zarn_decoder_catch_up_scan_seconds(const zarn_decoder* decoder);
// Decodes until a picture is due by the clock (its time reached, the next
// one's not) and publishes it, holds an early one, drops late ones; far
// behind, skips to the last key frame before the clock; at the end of the
// stream enters VIDEO_SYNC_ENDING, which the step acts on. Returns 0,
// ZARN_DECODER_ERROR_INVALID_VIDEO_TRACK, ZARN_DECODER_ERROR_DECODE_VIDEO_FRAME
// or ZARN_DECODER_ERROR_UPDATE_GET_FRAME_IMAGE.
int32_t zarn_decoder_update_video(zarn_decoder* decoder);
// Tops up the audio render's queue with decoded blocks, at most a queue's
// worth per step, and hands it the volume. Returns 0,
// ZARN_DECODER_ERROR_DECODE_AUDIO_BLOCK or ZARN_DECODER_ERROR_WRITE_AUDIO_BLOCK.
int32_t zarn_decoder_update_audio(zarn_decoder* decoder);
// Plays: state playing, play event, sound device started (the clock goes on
// from the sample it paused at), timer restarted.
// Already playing: a warning and 0. Returns 0 or ZARN_DECODER_ERROR_PLAY_AUDIO.
int32_t zarn_decoder_command_play(zarn_decoder* decoder);
// Pauses: the sound device paused if it was playing, the clock stopped at
// the sample it stopped at, state paused, pause event, timer stopped.
// Already paused: a warning and 0. Returns 0 or ZARN_DECODER_ERROR_PAUSE_AUDIO.
int32_t zarn_decoder_command_pause(zarn_decoder* decoder);
// Switches the sound to audio track `index` (0 to audio_track_count - 1,
// asserted) or to none (-1), whatever the state: the new sound starts at the
// clock's time, and while playing the clock goes on from there with it.
// Selecting the track already playing does nothing; selecting it again after
// its device failed tries the device again. Returns 0;
// ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK (nothing changed);
// ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER when the device cannot be opened, or
// ZARN_DECODER_ERROR_SELECT_START_AUDIO when it does not start: the track is
// selected and the movie plays on silent, timed by the monotonic clock;
// ZARN_DECODER_ERROR_SELECT_FILE_POSITION when the file cannot be put back
// where the video reads on from (the track is not selected).
int32_t zarn_decoder_command_select_audio_track(zarn_decoder* decoder, int32_t index);
// Stops and seeks to 0.0. Already stopped: a warning and 0. Returns 0 or
// ZARN_DECODER_ERROR_STOP_SEEK_TO_START.
int32_t zarn_decoder_command_stop(zarn_decoder* decoder);
// Seeks both tracks to `time`, publishes its picture, refills and primes the
// sound device, and plays on if the state is playing. Returns 0 or the
// failing step's code: ZARN_DECODER_ERROR_SEEK_STOP_AUDIO,
// ZARN_DECODER_ERROR_SEEK_AUDIO_TRACK, ZARN_DECODER_ERROR_SEEK_VIDEO_TRACK,
// ZARN_DECODER_ERROR_SEEK_GET_FRAME_IMAGE, ZARN_DECODER_ERROR_SEEK_PREPARE_AUDIO,
// ZARN_DECODER_ERROR_SEEK_PRIME_AUDIO or ZARN_DECODER_ERROR_SEEK_PLAY_AUDIO.
int32_t zarn_decoder_command_set_time(zarn_decoder* decoder, double time);

// Creation, the worker and the mailbox.

// Builds the record (`*decoder` null on entry), starts the worker and waits
// until it has initialised the movie. Returns 0;
// ZARN_DECODER_ERROR_PATH_TOO_LONG or ZARN_DECODER_ERROR_ALLOCATE before
// anything is built; for the record's parts
// ZARN_DECODER_ERROR_CREATE_EVENT_BUFFER, ZARN_DECODER_ERROR_CREATE_EVENT_MUTEX,
// ZARN_DECODER_ERROR_CREATE_INIT_COND_VAR, ZARN_DECODER_ERROR_CREATE_INIT_MUTEX,
// ZARN_DECODER_ERROR_CREATE_COMMAND_COND_VAR,
// ZARN_DECODER_ERROR_CREATE_COMMAND_MUTEX,
// ZARN_DECODER_ERROR_CREATE_WAKE_COND_VAR or ZARN_DECODER_ERROR_CREATE_THREAD;
// ZARN_DECODER_ERROR_PREPARE_THREAD when the worker's initialisation failed. On failure `*decoder` stays null and nothing is left
// behind.
int32_t zarn_decoder_create(zarn_decoder** decoder, const char* path, zarn_event_callback callback,
                            void* user_data);
// The most specific code of the last creation on the calling thread: 0 after a
// success, the worker's initialisation code when initialisation failed (the
// creation itself returned ZARN_DECODER_ERROR_PREPARE_THREAD), otherwise the
// creation's own code.
int32_t zarn_decoder_last_create_failure(void);
// Sets the function told on the worker after each publication (null: none).
void zarn_decoder_set_frame_callback(zarn_decoder* decoder, zarn_frame_callback callback, void* user_data);
// Sends quit to a running worker, joins it and releases the record and all
// it owns. Accepts null.
void zarn_decoder_free(zarn_decoder* decoder);
// Posts `command` (with `time` for a seek) and blocks until the worker has
// carried it out; returns the command's result.
int32_t zarn_decoder_send_command(zarn_decoder* decoder, int32_t command, const double* time);
// The mailbox commands, each through zarn_decoder_send_command.
int32_t zarn_decoder_pause(zarn_decoder* decoder);
int32_t zarn_decoder_play(zarn_decoder* decoder);
int32_t zarn_decoder_stop(zarn_decoder* decoder);
int32_t zarn_decoder_set_time(zarn_decoder* decoder, double time);
// Sends the audio track selection for `index` (-1 for none).
int32_t zarn_decoder_select_audio_track(zarn_decoder* decoder, int32_t index);
// The worker: initialises the movie and reports to creation, then carries
// out each command as it arrives and runs the playback step when it is due
// (wake_in), sleeping in between; while the key-frame index is incomplete
// it scans a slice whenever nothing else is due, or when playing has fallen
// behind past what the index knows. Ends at quit.
void* zarn_decoder_thread_func(void* decoder);
// Worker side: opens the file, reads the headers, enables the first audio
// and the video track and seeks to 0.0, stopped. Returns 0, a code of
// zarn_movie_headers_read, or ZARN_DECODER_ERROR_CREATE_INPUT_FILE,
// ZARN_DECODER_ERROR_CREATE_FRAME_MUTEX, ZARN_DECODER_ERROR_CREATE_TIMER,
// ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK, ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK
// or ZARN_DECODER_ERROR_SEEK_TO_START.
int32_t zarn_decoder_initialise(zarn_decoder* decoder);
// Worker side: releases the tracks, the headers, the audio render, the frame
// images, the timer, the frame mutex and the file.
void zarn_decoder_finalise(zarn_decoder* decoder);
// Opens the sound device for audio track `index` (a device that cannot be
// opened leaves the movie silent, with a warning and sound_failure set) and
// creates the track. Returns 0 or ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK.
int32_t zarn_decoder_enable_audio_track(zarn_decoder* decoder, int32_t index);
// Creates the video track `index`. Returns 0 or
// ZARN_DECODER_ERROR_CREATE_VIDEO_TRACK.
int32_t zarn_decoder_enable_video_track(zarn_decoder* decoder, int32_t index);
