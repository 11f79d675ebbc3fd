/* libzarn: the Zarn Video (.zrn) codec library.
 *
 * A flat C interface. A movie is opened with zarn_open(), which starts a worker
 * thread of its own that reads, decodes and times the movie; the caller polls
 * for frames (zarn_is_frame_ready) and takes each one as YUV planes
 * (zarn_get_current_frame) or converted into its own RGB buffer
 * (zarn_blit_current_frame_bgra / _rgba). Sound plays on the ALSA "default"
 * device. Every function returns ZARN_OK (0) or a negative code; -1 to -10 are
 * this interface's own (zarn_results.h lists them all), lower codes come from
 * the decoder and pass through unchanged. Values travel through
 * out-parameters, which are written only on success.
 *
 * Threads: call the interface from one thread. zarn_open, zarn_close, and the
 * transport calls (play, pause, stop, set_time) block until the movie's worker
 * has carried them out; the getters and zarn_is_frame_ready never block.
 *
 * Movie guard ("the guard's code" below): every function taking a movie,
 * except zarn_open, zarn_close and zarn_get_track_count's out-parameter
 * assertion, first returns ZARN_ERROR_NOT_INITIALISED (-2) when the library
 * is not initialised, then ZARN_ERROR_NULL_MOVIE (-3) for a null movie, then
 * ZARN_ERROR_MOVIE_NOT_READY (-4) for a movie that is not ready. Passing a
 * null pointer where a description below says "asserted" stops the program.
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

/* Initialises the library. `version` must be ZARN_INTERFACE_VERSION. Either
 * table may be null to keep the current services; a non-null table is
 * copied. Call before any movie is opened.
 * Returns ZARN_OK, or ZARN_ERROR_BAD_VERSION for any other version (nothing
 * changes). */
ZARN_API int32_t zarn_initialise(int32_t version, const zarn_file_handlers* file_handlers,
                                 const zarn_memory_handlers* memory_handlers);

/* Marks the library uninitialised. Open movies keep playing; zarn_close
 * still works. */
ZARN_API void zarn_finalise(void);

/* Opens the movie at `path` (asserted, with `movie`). Returns when the movie
 * is ready: stopped at 0.0 with its first frame waiting and looping off.
 * Only the headers and the first packets are read, so a movie of any length
 * opens at once: the key-frame index that seeking uses grows while the movie
 * is open (the worker reads ahead whenever nothing else is due, and a seek
 * beyond what it has read reads on to its target first).
 * A broken first video packet makes the movie unplayable. A broken packet
 * found later (a header that cannot be read or whose size is 0 or above the
 * movie's largest packet, or a payload the file cuts short) is logged once,
 * where it is met; the movie plays up to the packet before it and then ends
 * there as at its end (ZARN_EVENT_END_OF_MOVIE, rewound to 0.0), and a seek
 * beyond it shows the last picture before it.
 * `callback` and `user_data` may be null.
 * Returns ZARN_OK; ZARN_ERROR_NOT_INITIALISED (handle untouched); or, with the
 * handle set to null, a decoder creation code: ZARN_DECODER_ERROR_PREPARE_THREAD
 * when the file cannot be opened or is not a playable movie (the log says
 * which; a sound device that cannot be opened fails nothing: the movie plays
 * silent, see zarn_get_sound_failure), ZARN_DECODER_ERROR_PATH_TOO_LONG
 * for a path of 256 bytes or more, and the other creation codes
 * (ZARN_DECODER_ERROR_ALLOCATE to _CREATE_COMMAND_MUTEX, _CREATE_THREAD,
 * _CREATE_EVENT_BUFFER, _CREATE_EVENT_MUTEX) when resources run out. */
ZARN_API int32_t zarn_open(const char* path, zarn_decoder** movie, zarn_event_callback callback,
                           void* user_data);

/* Why the last zarn_open on the calling thread failed, as specifically as the
 * codec knows (`out_code` asserted): 0 when it succeeded (or none was made);
 * for ZARN_DECODER_ERROR_PREPARE_THREAD the code the movie's initialisation
 * failed with, for example ZARN_DECODER_ERROR_CREATE_INPUT_FILE (the file
 * cannot be opened), ZARN_DECODER_ERROR_READ_HEADER (shorter than a header),
 * ZARN_DECODER_ERROR_HEADER_MAGIC (not a Zarn movie),
 * ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK (a broken sound track); for any
 * other failure the code zarn_open returned. No guard; returns 0. */
ZARN_API int32_t zarn_get_open_failure(int32_t* out_code);

/* One sentence in a user's words for any result code, for a message box or
 * an error line: "The file is not a Zarn movie." for
 * ZARN_DECODER_ERROR_HEADER_MAGIC. A code this library does not return gets
 * a general sentence. The text is static: never null, never to be freed.
 * No guard; callable from any thread, before zarn_initialise too. */
ZARN_API const char* zarn_result_text(int32_t code);

/* Ends the movie's worker and releases everything (`movie` asserted). Works
 * whether or not the library is initialised. Returns ZARN_OK. */
ZARN_API int32_t zarn_close(zarn_decoder* movie);

/* Delivers the pending events to the movie's callback on this thread.
 * Returns the guard's code, else ZARN_OK whatever the delivery met. */
ZARN_API int32_t zarn_pulse_events(zarn_decoder* movie);

/* The loop flag: when set, the movie starts again from 0 at its end.
 * Return the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_loop(zarn_decoder* movie, bool* out_loop);
ZARN_API int32_t zarn_set_loop(zarn_decoder* movie, bool loop);

/* Playback time, in seconds. While playing it runs on smoothly between the
 * worker's steps and never goes backwards (it holds while the sound device
 * stalls); a seek or a stop sets it. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_time(zarn_decoder* movie, double* out_time);
/* Seeks (blocking) so the frame for `time` is waiting; keeps the state. A
 * time before 0 shows the first picture and sets the clock to that time:
 * played from there, the first picture and the sound's start come when the
 * clock reaches 0 (silence until then).
 * Returns the guard's code; ZARN_ERROR_BAD_TIME for NaN or an infinity
 * (nothing changes); ZARN_OK; or the seek's failure, logged:
 * ZARN_DECODER_ERROR_SEEK_STOP_AUDIO, _SEEK_AUDIO_TRACK, _SEEK_VIDEO_TRACK,
 * _SEEK_GET_FRAME_IMAGE, _SEEK_PREPARE_AUDIO, _SEEK_PRIME_AUDIO or
 * _SEEK_PLAY_AUDIO, after the step of that name failed. */
ZARN_API int32_t zarn_set_time(zarn_decoder* movie, double time);
/* The movie header's duration, in seconds. Returns the guard's code, else
 * ZARN_OK. */
ZARN_API int32_t zarn_get_duration(zarn_decoder* movie, double* out_duration);
/* One of ZARN_STATE_*. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_state(zarn_decoder* movie, int32_t* out_state);

/* Transport commands; each blocks until the worker has carried it out. A
 * second play, pause or stop in a row logs a warning and returns ZARN_OK.
 * Each returns the guard's code, ZARN_OK, or its failure, logged:
 * zarn_play ZARN_DECODER_ERROR_PLAY_AUDIO when the sound device does not
 * start; zarn_pause ZARN_DECODER_ERROR_PAUSE_AUDIO when it does not pause;
 * zarn_stop, which rewinds to 0.0 with the first frame waiting,
 * ZARN_DECODER_ERROR_STOP_SEEK_TO_START when that seek fails. */
ZARN_API int32_t zarn_play(zarn_decoder* movie);
ZARN_API int32_t zarn_pause(zarn_decoder* movie);
ZARN_API int32_t zarn_stop(zarn_decoder* movie);

/* Registers `callback` (or null for none) with `user_data`, replacing the
 * previous one: from now on it is called on the movie's worker thread right
 * after each new frame is published, so a caller can wake up and take it
 * instead of polling. It runs with the movie's frame lock held: keep it short
 * (post a message, signal a condition) and call nothing of this library from
 * it except zarn_is_frame_ready. Once this function returns, the callback it
 * replaced is not called again. The frame that zarn_open leaves waiting is
 * published before any callback can be registered: ask zarn_is_frame_ready
 * after registering. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_set_frame_callback(zarn_decoder* movie, zarn_frame_callback callback, void* user_data);

/* The volume of the movie's sound, in percent of the decoded level (100 at
 * open). zarn_set_volume returns ZARN_ERROR_BAD_VOLUME for a percent outside
 * 0 to 100 and changes nothing; the new level applies to the sound not yet
 * sent to the device (what the device holds, at most its half-second buffer,
 * plays out as it was). `out_percent` is asserted. Movies without sound keep
 * the value too. Both return the guard's code, else ZARN_OK (or
 * ZARN_ERROR_BAD_VOLUME). */
ZARN_API int32_t zarn_set_volume(zarn_decoder* movie, int32_t percent);
ZARN_API int32_t zarn_get_volume(zarn_decoder* movie, int32_t* out_percent);

/* How long a published frame takes to reach the screen, in seconds (0 at
 * open): while playing, each frame is published that much before its time,
 * so it is seen when its sound is heard. A caller that measures its own
 * drawing says so here; zarn_get_time is not affected. Returns
 * ZARN_ERROR_BAD_DISPLAY_LATENCY for a value outside 0 to
 * ZARN_DISPLAY_LATENCY_MAX (or not a number) and changes nothing; else the guard's code or ZARN_OK. */
#define ZARN_DISPLAY_LATENCY_MAX 0.5 /* seconds */
ZARN_API int32_t zarn_set_display_latency(zarn_decoder* movie, double seconds);

/* How many pictures the movie has met while playing since it was opened. A
 * movie played from start to end without a seek accounts for each of its
 * pictures but the first (waiting before Play) exactly once. */
typedef struct zarn_picture_counts {
    int64_t shown;   /* published while playing (by a seek while playing too) */
    int64_t dropped; /* decoded, but late, so not published */
    int64_t skipped; /* not decoded: jumped over to a later key frame while
                      * playing fell behind (counted by the frame rate) */
} zarn_picture_counts;

/* Writes the movie's picture counts (`out_counts` asserted). A caller that
 * shows statistics asks at any time; each count only grows. Any thread;
 * never blocks. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_picture_counts(zarn_decoder* movie, zarn_picture_counts* out_counts);

/* Whether playback has met damage (`out_damaged` and `out_time` asserted):
 * true once playing or a seek reached a broken packet that ends the stream
 * before its end (see zarn_open), with `out_time` the time in seconds of the
 * last packet before it, the last picture the movie has; false and 0.0
 * otherwise. It stays true until zarn_close. Any thread; never blocks.
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_damage(zarn_decoder* movie, bool* out_damaged, double* out_time);

/* Why the movie plays silent (`out_code` asserted): 0 when it plays its
 * sound or has none (or none is selected); otherwise the code its sound
 * device failed to open with at zarn_open or at the last
 * zarn_select_audio_track (ZARN_AUDIO_RENDER_ERROR_OPEN, the log says why, or
 * ZARN_AUDIO_RENDER_ERROR_ALLOCATE), or ZARN_DECODER_ERROR_SELECT_START_AUDIO
 * when the device opened for a selected track did not start; the movie then
 * plays on the monotonic clock without sound. Any thread; never blocks. Returns the guard's code,
 * else ZARN_OK. */
ZARN_API int32_t zarn_get_sound_failure(zarn_decoder* movie, int32_t* out_code);

/* Writes whether a frame is waiting to be taken (`out_ready` asserted).
 * Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_is_frame_ready(zarn_decoder* movie, bool* out_ready);
/* Takes the waiting frame as planes (`out_frame` asserted; a frame must be
 * waiting: ask zarn_is_frame_ready first). Returns the guard's code, else
 * ZARN_OK. */
ZARN_API int32_t zarn_get_current_frame(zarn_decoder* movie, zarn_frame* out_frame);
/* Takes the waiting frame, converted into `output` (asserted): height rows of
 * `output_stride` bytes, each starting with width pixels of 4 bytes. Bytes
 * after a row's pixels are left untouched. Returns the guard's code,
 * ZARN_OK, or ZARN_DECODER_ERROR_NO_CURRENT_FRAME when no frame is waiting
 * (the buffer is untouched). */
ZARN_API int32_t zarn_blit_current_frame_rgba(zarn_decoder* movie, uint8_t* output, int32_t output_stride);
ZARN_API int32_t zarn_blit_current_frame_bgra(zarn_decoder* movie, uint8_t* output, int32_t output_stride);

/* Number of tracks of `type` (`out_count` asserted): audio and video from the
 * header, 0 for any other type. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_track_count(zarn_decoder* movie, int32_t type, int32_t* out_count);
/* Track `index` of `type`. Returns the guard's code;
 * ZARN_ERROR_UNSUPPORTED_TRACK_TYPE for captions; ZARN_ERROR_BAD_TRACK_INDEX
 * for an audio or video index out of range; ZARN_OK, the handle written, for
 * an audio or video track; ZARN_OK with nothing written for any other type. */
ZARN_API int32_t zarn_get_track(zarn_decoder* movie, int32_t type, int32_t index,
                                const zarn_track_header** out_track);
/* Track handles are not verified beyond null: pass a handle zarn_get_track
 * gave for this movie and the matching type. Each returns the guard's code,
 * ZARN_ERROR_NULL_TRACK for a null track, else ZARN_OK. Every track is
 * enabled: zarn_enable_track changes nothing. */
ZARN_API int32_t zarn_enable_track(zarn_decoder* movie, const zarn_track_header* track);
ZARN_API int32_t zarn_is_track_enabled(zarn_decoder* movie, const zarn_track_header* track, bool* out_enabled);
ZARN_API int32_t zarn_get_audio_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                           zarn_audio_track_info* out_info);
ZARN_API int32_t zarn_get_video_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                           zarn_video_track_info* out_info);

/* Chooses the movie's sound: audio track `index` (0 to the audio track count
 * - 1) or none (-1), in any state. While playing, the new sound goes on from
 * the current time, picture and sound together: the clock follows the new
 * sound from where it was, without a jump. Paused or stopped, nothing is
 * heard and the time stays; the choice holds for the next play, seek and
 * stop. The movie opens with track 0 (none without audio tracks). Selecting
 * the track already chosen changes nothing, except that it tries the sound
 * device again when it could not be opened before.
 * Blocks until the worker has switched (reading the new track's data and,
 * when its channel count or rate differ from the previous one's, closing and
 * opening the sound device). Returns the guard's code;
 * ZARN_ERROR_BAD_TRACK_INDEX for an index outside -1 to count - 1 (nothing
 * changes); ZARN_OK; ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK when the track's
 * data is unreadable or no sound Vorbis stream (nothing changes: the previous
 * sound plays on); ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER when its sound
 * device cannot be opened and ZARN_DECODER_ERROR_SELECT_START_AUDIO when the
 * device does not start: then the track is selected but the movie plays on
 * silent, timed by the monotonic clock, as a movie opened without a sound
 * device does (zarn_get_sound_failure tells why);
 * ZARN_DECODER_ERROR_SELECT_FILE_POSITION when the file could
 * not be read on from where the video was (the previous sound plays on).
 * Each failure is logged. zarn_enable_track is not the way to choose: it
 * changes nothing. */
ZARN_API int32_t zarn_select_audio_track(zarn_decoder* movie, int32_t index);
/* The audio track chosen (`out_index` asserted): its index, or -1 for none;
 * never blocks. Returns the guard's code, else ZARN_OK. */
ZARN_API int32_t zarn_get_selected_audio_track(zarn_decoder* movie, int32_t* out_index);

#ifdef __cplusplus
}
#endif

#endif
