/* libzarn: the Zarn Video (.zrn) codec library.
 *
 * A flat C interface. A movie is opened with zarn_open(), which starts a
 * worker thread of its own that reads, decodes and times the movie; the
 * caller polls for frames (zarn_is_frame_ready) or is told of them
 * (zarn_set_frame_callback), and takes each one as YUV planes
 * (zarn_get_current_frame) or converted into its own RGB buffer
 * (zarn_blit_current_frame_bgra / _rgba). Sound plays on the ALSA "default"
 * device.
 *
 * This header reads top to bottom: the conventions below, the constants,
 * the types, then the functions in the order a player uses them (library,
 * opening and closing, events, transport and time, sound, frames, tracks,
 * statistics). Every function is described the same way: what it does, its
 * parameters ("out" marks an out-parameter), every code it returns and what
 * the caller does then, and its thread and ownership notes.
 *
 * Results. Every function but zarn_finalise and zarn_result_text returns
 * ZARN_OK (0) or a negative code. The interface's own codes are the
 * ZARN_ERROR_* ones of zarn_results.h; the ZARN_DECODER_ERROR_* codes and
 * those of the modules below it come from the decoder and pass through
 * unchanged. zarn_result_text gives each code a sentence for a user. A
 * failing function has logged its lines (standard error, "Zarn error: ");
 * out-parameters are written only on success.
 *
 * Checks, in this order, for every function taking a movie except
 * zarn_open and zarn_close:
 *   1. Its pointer arguments: a null out-parameter (every out_* and the
 *      blit's `output`) is asserted and stops the program, before anything
 *      else; it is a mistake in the caller, never a result.
 *   2. The movie guard ("the guard's code" below):
 *      ZARN_ERROR_NOT_INITIALISED when the library is not initialised
 *      (call zarn_initialise first), then ZARN_ERROR_NULL_MOVIE for a null
 *      movie, then ZARN_ERROR_MOVIE_NOT_READY for a movie that is not
 *      ready. Nothing is written then.
 *   3. Its other arguments, with the codes its description names.
 *
 * Threads. Call the interface from one thread, except where a description
 * says "any thread". zarn_open, zarn_close, the transport calls (zarn_play,
 * zarn_pause, zarn_stop, zarn_set_time) and zarn_select_audio_track block
 * until the movie's worker has carried them out; the getters and
 * zarn_is_frame_ready never block.
 *
 * Ownership. A movie handle is the caller's from a successful zarn_open to
 * zarn_close; a track handle lives until zarn_close of its movie; a frame's
 * planes are read at once, before the next take.
 *
 * Every function below carries ZARN_API: libzarn exports exactly these. */
#ifndef ZARN_H
#define ZARN_H

#include <stdbool.h>
#include <stdint.h>

#include "zarn_handlers.h"
#include "zarn_results.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions libzarn exports; everything else in it is hidden. */
#ifndef ZARN_API
#if defined(__GNUC__) && __GNUC__ >= 4
#define ZARN_API __attribute__((visibility("default")))
#else
#define ZARN_API
#endif
#endif

/* ---- Constants ---- */

/* The only interface version zarn_initialise accepts. */
#define ZARN_INTERFACE_VERSION 65539 /* 0x00010003 */

/* Track types. */
#define ZARN_TRACK_AUDIO   1
#define ZARN_TRACK_CAPTION 2
#define ZARN_TRACK_VIDEO   3

/* Movie states. A movie zarn_open returned is stopped, paused or playing. */
#define ZARN_STATE_INITIALISING 1
#define ZARN_STATE_PAUSED       2
#define ZARN_STATE_PLAYING      3
#define ZARN_STATE_STOPPED      4

/* Events delivered to a movie's callback by zarn_pulse_events. */
#define ZARN_EVENT_PLAY         0
#define ZARN_EVENT_PAUSE        1
#define ZARN_EVENT_END_OF_MOVIE 2

/* Pixel formats of the frame conversion. */
#define ZARN_PIXEL_FORMAT_BGR      1 /* 3 bytes: B, G, R */
#define ZARN_PIXEL_FORMAT_BGRA     3 /* 4 bytes: B, G, R, A = 255 */
#define ZARN_PIXEL_FORMAT_RGBA     4 /* 4 bytes: R, G, B, A = 255 */
#define ZARN_PIXEL_FORMAT_ARGB1555 5 /* little-endian 16-bit: 1, R5, G5, B5 */
#define ZARN_PIXEL_FORMAT_RGB565   6 /* little-endian 16-bit: R5, G6, B5 */

/* The largest display latency zarn_set_display_latency takes. */
#define ZARN_DISPLAY_LATENCY_MAX 0.5 /* seconds */

/* ---- Types ---- */

/* An open movie (opaque). Valid from a successful zarn_open until zarn_close. */
typedef struct zarn_decoder zarn_decoder;

/* A track of a movie (opaque, read only), from zarn_get_track; valid until
 * zarn_close of its movie. */
typedef struct zarn_track_header zarn_track_header;

/* Called on the thread that calls zarn_pulse_events, once per queued event
 * (ZARN_EVENT_*), oldest first. It must not command or close its own movie. */
typedef void (*zarn_event_callback)(void* user_data, int32_t event);

/* Called on the movie's worker thread right after a new frame has been
 * published (see zarn_set_frame_callback). */
typedef void (*zarn_frame_callback)(void* user_data);

/* The planes of a frame: index 0 = Y, 1 = U, 2 = V, 8-bit 4:2:0. The planes
 * belong to the movie: read them at once, before the next take. Chroma
 * widths and heights are the luma ones shifted right by one. */
typedef struct zarn_frame {
    uint8_t* data[3];
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
} zarn_frame;

typedef struct zarn_audio_track_info {
    char name[64];        /* NUL-terminated */
    int32_t channels;
    int32_t sample_rate;  /* Hz */
} zarn_audio_track_info;

typedef struct zarn_video_track_info {
    char name[64];        /* NUL-terminated */
    int32_t width;
    int32_t height;
    uint32_t header_word; /* copied from the file, not interpreted */
    float frame_rate;     /* frames per second */
} zarn_video_track_info;

/* How many pictures the movie has met while playing since it was opened. A
 * movie played from start to end without a seek accounts for each of its
 * pictures but the first (waiting before Play) exactly once. */
typedef struct zarn_picture_counts {
    int64_t shown;   /* published while playing (by a seek while playing too) */
    int64_t dropped; /* decoded, but late, so not published */
    int64_t skipped; /* not decoded: jumped over to a later key frame, or
                      * past the last picture to the end, while playing fell
                      * behind (counted by the frame rate) */
} zarn_picture_counts;

/* ---- Library ---- */

/* zarn_initialise: initialises the library; call it before any movie is
 * opened.
 *   version          must be ZARN_INTERFACE_VERSION
 *   file_handlers    file services to use, copied (the seven slots of
 *                    zarn_file_handlers, nothing beyond); null keeps the
 *                    current. A table given here removes the positioned
 *                    read: install the one that goes with it afterwards
 *                    (zarn_set_file_read_at)
 *   memory_handlers  memory services to use, copied; null keeps the current
 * Returns ZARN_OK; ZARN_ERROR_BAD_VERSION for any other version: nothing
 * changes, the program was built against another interface. */
ZARN_API int32_t zarn_initialise(int32_t version, const zarn_file_handlers* file_handlers,
                                 const zarn_memory_handlers* memory_handlers);

/* zarn_set_file_read_at: installs the positioned read that goes with the
 * current file services (zarn_handlers.h says what it must do), or removes
 * it; without one the codec seeks and reads instead.
 *   read_at  the positioned read; null for none
 * Returns ZARN_OK. No guard; call after zarn_initialise, before any movie
 * is opened. */
ZARN_API int32_t zarn_set_file_read_at(zarn_file_read_at_handler read_at);

/* zarn_finalise: marks the library uninitialised. Open movies keep playing
 * and zarn_close still works; every other call on them returns
 * ZARN_ERROR_NOT_INITIALISED until zarn_initialise. */
ZARN_API void zarn_finalise(void);

/* zarn_result_text: one sentence in a user's words for any result code, for
 * a message box or an error line ("The file is not a Zarn movie." for
 * ZARN_DECODER_ERROR_HEADER_MAGIC). A code this library does not return
 * gets a general sentence.
 *   code  any result code
 * Returns a static text: never null, never to be freed. No guard; any
 * thread, before zarn_initialise too. */
ZARN_API const char* zarn_result_text(int32_t code);

/* ---- Opening and closing ---- */

/* zarn_open: opens a movie. Returns when the movie is ready: stopped at 0.0
 * with its first frame waiting, looping off, audio track 0 selected (none
 * without audio tracks). Only the headers and the first packets are read,
 * so a movie of any length opens at once: the key-frame index that seeking
 * uses grows while the movie is open (the worker reads ahead whenever
 * nothing else is due, and while playing has fallen behind what it has
 * read; a seek beyond what it has read reads on to its target first).
 * A broken first video packet makes the movie unplayable. A broken packet
 * found later (a header that cannot be read or whose size is 0 or above the
 * movie's largest packet, or a payload the file cuts short) is logged once,
 * where it is met; the movie plays up to the packet before it and then ends
 * there as at its end (ZARN_EVENT_END_OF_MOVIE, rewound to 0.0), and a seek
 * beyond it shows the last picture before it (see zarn_get_damage).
 * A sound device that cannot be opened fails nothing: the movie plays
 * silent (see zarn_get_sound_failure).
 *   path       the file (asserted)
 *   movie      (out, asserted) the new movie's handle
 *   callback   called by zarn_pulse_events for each event; may be null
 *   user_data  passed to `callback`; may be null
 * Returns:
 *   ZARN_OK                            the movie is the caller's until
 *                                      zarn_close
 *   ZARN_ERROR_NOT_INITIALISED         the handle is untouched; initialise
 *                                      first
 *   with the handle set to null (ask zarn_get_open_failure for the precise
 *   cause and zarn_result_text for its sentence):
 *   ZARN_DECODER_ERROR_PREPARE_THREAD  the file cannot be opened or is not a
 *                                      playable movie (the log says which)
 *   ZARN_DECODER_ERROR_PATH_TOO_LONG   a path of 256 bytes or more
 *   ZARN_DECODER_ERROR_ALLOCATE, _CREATE_INIT_COND_VAR, _CREATE_INIT_MUTEX,
 *   _CREATE_COMMAND_COND_VAR, _CREATE_COMMAND_MUTEX, _CREATE_WAKE_COND_VAR,
 *   _CREATE_THREAD, _CREATE_EVENT_BUFFER, _CREATE_EVENT_MUTEX
 *                                      resources ran out.
 * Thread: blocks until the movie's worker has initialised it. */
ZARN_API int32_t zarn_open(const char* path, zarn_decoder** movie, zarn_event_callback callback,
                           void* user_data);

/* zarn_get_open_failure: why the last zarn_open on the calling thread
 * failed, as specifically as the codec knows.
 *   out_code  (out, asserted) 0 when it succeeded (or none was made); for
 *             ZARN_DECODER_ERROR_PREPARE_THREAD the code the movie's
 *             initialisation failed with, for example
 *             ZARN_DECODER_ERROR_CREATE_INPUT_FILE (the file cannot be
 *             opened), ZARN_DECODER_ERROR_READ_HEADER (shorter than a
 *             header), ZARN_DECODER_ERROR_HEADER_MAGIC (not a Zarn movie),
 *             ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK (a broken sound track);
 *             for any other failure the code zarn_open returned
 * Returns ZARN_OK. No guard. */
ZARN_API int32_t zarn_get_open_failure(int32_t* out_code);

/* zarn_close: ends the movie's worker and releases everything the movie
 * holds; the handle and its track handles are invalid afterwards. Works
 * whether or not the library is initialised.
 *   movie  the movie (asserted)
 * Returns ZARN_OK.
 * Thread: blocks until the worker has ended. */
ZARN_API int32_t zarn_close(zarn_decoder* movie);

/* ---- Events ---- */

/* zarn_pulse_events: delivers the movie's pending events (ZARN_EVENT_*) to
 * the callback given to zarn_open, on this thread, oldest first.
 *   movie  the movie
 * Returns the guard's code, else ZARN_OK whatever the delivery met. */
ZARN_API int32_t zarn_pulse_events(zarn_decoder* movie);

/* zarn_set_frame_callback: registers `callback` (or null for none) with
 * `user_data`, replacing the previous one: from now on it is called on the
 * movie's worker thread right after each new frame is published, so a
 * caller can wake up and take it instead of polling. It runs with the
 * movie's frame lock held: keep it short (post a message, signal a
 * condition) and call nothing of this library from it except
 * zarn_is_frame_ready. Once this function returns, the callback it
 * replaced is not called again. The frame that zarn_open leaves waiting is
 * published before any callback can be registered: ask zarn_is_frame_ready
 * after registering.
 *   movie      the movie
 *   callback   the function to call, or null
 *   user_data  passed to `callback`
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_set_frame_callback(zarn_decoder* movie, zarn_frame_callback callback, void* user_data);

/* ---- Transport and time ---- */

/* zarn_get_loop, zarn_set_loop: the loop flag; when set, the movie starts
 * again from 0 at its end.
 *   movie     the movie
 *   out_loop  (out) the flag
 *   loop      the new flag
 * Return the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_loop(zarn_decoder* movie, bool* out_loop);
ZARN_API int32_t zarn_set_loop(zarn_decoder* movie, bool loop);

/* zarn_get_time: the playback time. While playing it runs on smoothly
 * between the worker's steps and never goes backwards (it holds while the
 * sound device stalls); a seek or a stop sets it.
 *   movie     the movie
 *   out_time  (out) seconds from the start
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_time(zarn_decoder* movie, double* out_time);

/* zarn_set_time: seeks so the frame for `time` is waiting; keeps the state.
 * A time before 0 shows the first picture and sets the clock to that time:
 * played from there, the first picture and the sound's start come when the
 * clock reaches 0 (silence until then).
 *   movie  the movie
 *   time   seconds from the start, a finite number
 * Returns the guard's code; ZARN_ERROR_BAD_TIME for NaN or an infinity
 * (nothing changes); ZARN_OK; or the seek's failure, logged, after the step
 * of its name failed: ZARN_DECODER_ERROR_SEEK_STOP_AUDIO,
 * _SEEK_AUDIO_TRACK, _SEEK_VIDEO_TRACK, _SEEK_GET_FRAME_IMAGE,
 * _SEEK_PREPARE_AUDIO, _SEEK_PRIME_AUDIO or _SEEK_PLAY_AUDIO; the caller
 * may seek again or stop.
 * Thread: blocks until the worker has carried it out. */
ZARN_API int32_t zarn_set_time(zarn_decoder* movie, double time);

/* zarn_get_duration: the movie header's duration.
 *   movie         the movie
 *   out_duration  (out) seconds
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_duration(zarn_decoder* movie, double* out_duration);

/* zarn_get_state: the movie's state.
 *   movie      the movie
 *   out_state  (out) one of ZARN_STATE_*
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_state(zarn_decoder* movie, int32_t* out_state);

/* zarn_play, zarn_pause, zarn_stop: the transport commands. A second play,
 * pause or stop in a row logs a warning and returns ZARN_OK. zarn_stop
 * rewinds to 0.0 with the first frame waiting.
 *   movie  the movie
 * Each returns the guard's code; ZARN_OK; or its failure, logged:
 *   zarn_play   ZARN_DECODER_ERROR_PLAY_AUDIO when the sound device does
 *               not start
 *   zarn_pause  ZARN_DECODER_ERROR_PAUSE_AUDIO when it does not pause
 *   zarn_stop   ZARN_DECODER_ERROR_STOP_SEEK_TO_START when the rewind fails
 * Thread: each blocks until the worker has carried it out. */
ZARN_API int32_t zarn_play(zarn_decoder* movie);
ZARN_API int32_t zarn_pause(zarn_decoder* movie);
ZARN_API int32_t zarn_stop(zarn_decoder* movie);

/* ---- Sound ---- */

/* zarn_set_volume, zarn_get_volume: the volume of the movie's sound, in
 * percent of the decoded level (100 at open). The new level applies to the
 * sound not yet sent to the device (what the device holds, at most its
 * half-second buffer, plays out as it was). Movies without sound keep the
 * value too.
 *   movie        the movie
 *   percent      0 to 100
 *   out_percent  (out) the level
 * Both return the guard's code, else ZARN_OK; zarn_set_volume returns
 * ZARN_ERROR_BAD_VOLUME for a percent outside 0 to 100 and changes
 * nothing. */
ZARN_API int32_t zarn_set_volume(zarn_decoder* movie, int32_t percent);
ZARN_API int32_t zarn_get_volume(zarn_decoder* movie, int32_t* out_percent);

/* zarn_set_display_latency: how long a published frame takes to reach the
 * screen (0 at open): while playing, each frame is published that much
 * before its time, so it is seen when its sound is heard. A caller that
 * measures its own drawing says so here; zarn_get_time is not affected.
 *   movie    the movie
 *   seconds  0 to ZARN_DISPLAY_LATENCY_MAX
 * Returns the guard's code; ZARN_OK; ZARN_ERROR_BAD_DISPLAY_LATENCY for a
 * value outside 0 to ZARN_DISPLAY_LATENCY_MAX (or not a number): nothing
 * changes. */
ZARN_API int32_t zarn_set_display_latency(zarn_decoder* movie, double seconds);

/* zarn_select_audio_track: chooses the movie's sound, in any state. While
 * playing, the new sound goes on from the current time, picture and sound
 * together: the clock follows the new sound from where it was, without a
 * jump. Paused or stopped, nothing is heard and the time stays; the choice
 * holds for the next play, seek and stop. The movie opens with track 0
 * (none without audio tracks). Selecting the track already chosen changes
 * nothing, except that it tries the sound device again when it could not
 * be opened before. zarn_enable_track is not the way to choose: it changes
 * nothing.
 *   movie  the movie
 *   index  an audio track, 0 to the audio track count - 1, or -1 for none
 * Returns the guard's code, or, each failure logged:
 *   ZARN_OK
 *   ZARN_ERROR_BAD_TRACK_INDEX              an index outside -1 to count - 1:
 *                                           nothing changes
 *   ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK   the track's data is unreadable or
 *                                           no sound Vorbis stream: nothing
 *                                           changes, the previous sound plays
 *                                           on
 *   ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER  its sound device cannot be opened,
 *   ZARN_DECODER_ERROR_SELECT_START_AUDIO   or does not start: the track is
 *                                           selected but the movie plays on
 *                                           silent, timed by the monotonic
 *                                           clock, as a movie opened without
 *                                           a sound device does
 *                                           (zarn_get_sound_failure tells why)
 *   ZARN_DECODER_ERROR_SELECT_FILE_POSITION the file could not be read on from
 *                                           where the video was: the previous
 *                                           sound plays on
 * Thread: blocks until the worker has switched (reading the new track's
 * data and, when its channel count or rate differ from the previous one's,
 * closing and opening the sound device). */
ZARN_API int32_t zarn_select_audio_track(zarn_decoder* movie, int32_t index);

/* zarn_get_selected_audio_track: the audio track chosen.
 *   movie      the movie
 *   out_index  (out) its index, or -1 for none
 * Returns the guard's code, else ZARN_OK. Never blocks. */
ZARN_API int32_t zarn_get_selected_audio_track(zarn_decoder* movie, int32_t* out_index);

/* zarn_get_sound_failure: why the movie plays silent.
 *   movie     the movie
 *   out_code  (out) 0 when it plays its sound or has none (or none is
 *             selected); otherwise the code its sound device failed to open
 *             with at zarn_open or at the last zarn_select_audio_track
 *             (ZARN_AUDIO_RENDER_ERROR_OPEN, the log says why, or
 *             ZARN_AUDIO_RENDER_ERROR_ALLOCATE), or
 *             ZARN_DECODER_ERROR_SELECT_START_AUDIO when the device opened
 *             for a selected track did not start; the movie then plays on
 *             the monotonic clock without sound. zarn_select_audio_track
 *             with the same track tries the device again.
 * Returns the guard's code, else ZARN_OK. Any thread; never blocks. */
ZARN_API int32_t zarn_get_sound_failure(zarn_decoder* movie, int32_t* out_code);

/* ---- Frames ---- */

/* zarn_is_frame_ready: whether a frame is waiting to be taken.
 *   movie      the movie
 *   out_ready  (out) true when one is waiting
 * Returns the guard's code, else ZARN_OK. Never blocks; may be called from
 * the frame callback. */
ZARN_API int32_t zarn_is_frame_ready(zarn_decoder* movie, bool* out_ready);

/* zarn_get_current_frame: takes the waiting frame as planes. A frame must be
 * waiting: ask zarn_is_frame_ready first.
 *   movie      the movie
 *   out_frame  (out) the planes, the movie's: read them at once, before the
 *              next take
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_current_frame(zarn_decoder* movie, zarn_frame* out_frame);

/* zarn_blit_current_frame_rgba, zarn_blit_current_frame_bgra: take the
 * waiting frame, converted into the caller's buffer.
 *   movie          the movie
 *   output         (out) height rows of `output_stride` bytes, each starting
 *                  with width pixels of 4 bytes (ZARN_PIXEL_FORMAT_RGBA or
 *                  _BGRA); bytes after a row's pixels are left untouched
 *   output_stride  bytes from one row to the next
 * Returns the guard's code; ZARN_OK; ZARN_DECODER_ERROR_NO_CURRENT_FRAME
 * when no frame is waiting: the buffer is untouched, try again after
 * zarn_is_frame_ready. */
ZARN_API int32_t zarn_blit_current_frame_rgba(zarn_decoder* movie, uint8_t* output, int32_t output_stride);
ZARN_API int32_t zarn_blit_current_frame_bgra(zarn_decoder* movie, uint8_t* output, int32_t output_stride);

/* ---- Tracks ---- */

/* zarn_get_track_count: the number of tracks of a type.
 *   movie      the movie
 *   type       one of ZARN_TRACK_*
 *   out_count  (out) audio and video from the header, 0 for any other type
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_track_count(zarn_decoder* movie, int32_t type, int32_t* out_count);

/* zarn_get_track: a track's handle.
 *   movie      the movie
 *   type       one of ZARN_TRACK_*
 *   index      0 to the count of that type - 1
 *   out_track  (out) the handle, valid until zarn_close of the movie
 * Returns the guard's code; ZARN_ERROR_UNSUPPORTED_TRACK_TYPE for captions;
 * ZARN_ERROR_BAD_TRACK_INDEX for an audio or video index out of range;
 * ZARN_OK, the handle written, for an audio or video track; ZARN_OK with
 * nothing written for any other type. */
ZARN_API int32_t zarn_get_track(zarn_decoder* movie, int32_t type, int32_t index,
                                const zarn_track_header** out_track);

/* zarn_enable_track, zarn_is_track_enabled, zarn_get_audio_track_info,
 * zarn_get_video_track_info: a track's state and description. Every track
 * is enabled: zarn_enable_track changes nothing (zarn_select_audio_track
 * chooses the sound).
 *   movie        the movie
 *   track        a handle zarn_get_track gave for this movie, of the type
 *                the function wants; handles are not verified beyond null
 *   out_enabled  (out) always true
 *   out_info     (out) the track's name and format
 * Each returns the guard's code; ZARN_ERROR_NULL_TRACK for a null track;
 * else ZARN_OK. */
ZARN_API int32_t zarn_enable_track(zarn_decoder* movie, const zarn_track_header* track);
ZARN_API int32_t zarn_is_track_enabled(zarn_decoder* movie, const zarn_track_header* track, bool* out_enabled);
ZARN_API int32_t zarn_get_audio_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                           zarn_audio_track_info* out_info);
ZARN_API int32_t zarn_get_video_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                           zarn_video_track_info* out_info);

/* ---- Statistics ---- */

/* zarn_get_picture_counts: the movie's picture counts, for a caller that
 * shows statistics; each count only grows.
 *   movie       the movie
 *   out_counts  (out) the counts
 * Returns the guard's code, else ZARN_OK. Any thread; never blocks. */
ZARN_API int32_t zarn_get_picture_counts(zarn_decoder* movie, zarn_picture_counts* out_counts);

/* zarn_get_damage: whether playback has met damage: true once playing or a
 * seek reached a broken packet that ends the stream before its end (see
 * zarn_open). It stays true until zarn_close.
 *   movie        the movie
 *   out_damaged  (out) whether it has
 *   out_time     (out) the time in seconds of the last packet before the
 *                damage, the last picture the movie has; 0.0 without damage
 * Returns the guard's code, else ZARN_OK. Any thread; never blocks. */
ZARN_API int32_t zarn_get_damage(zarn_decoder* movie, bool* out_damaged, double* out_time);

#ifdef __cplusplus
}
#endif

#endif
