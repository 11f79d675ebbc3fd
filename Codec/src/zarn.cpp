// The codec's public interface: a thin guard in front of the decoder. Each
// function checks the library and the movie handle in a fixed order, then
// forwards to the decoder; values travel through out-parameters written only
// on success.
#include "zarn.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

#include "common/zarn_file.h"
#include "common/zarn_memory.h"
#include "decoder/zarn_decoder.h"

namespace {

// Set by zarn_initialise and cleared by zarn_finalise. It is atomic so that a read on one thread
// and a write on another do not race. Every guarded call reads it first, so after zarn_finalise an
// open movie answers ZARN_ERROR_NOT_INITIALISED, while zarn_close, which does not consult it, can
// still release the movie.
std::atomic<bool> library_initialised{false};

// What the last zarn_open on each thread failed with (see zarn_get_open_failure).
thread_local int32_t last_open_failure = ZARN_OK;

// The movie guard: library initialised, handle present, movie ready.
int32_t check_movie(const zarn_decoder* movie)
{
    // The order of the three tests decides which code wins when several apply. With the library
    // finalised, even a null movie gets ZARN_ERROR_NOT_INITIALISED, and the movie is dereferenced
    // only after the null test has passed.
    if (!library_initialised) {
        return ZARN_ERROR_NOT_INITIALISED;
    }
    if (movie == nullptr) {
        return ZARN_ERROR_NULL_MOVIE;
    }
    // The readiness flag is read straight from the decoder struct; no lock is taken and the worker
    // is not asked.
    if (!movie->initialised) {
        return ZARN_ERROR_MOVIE_NOT_READY;
    }
    return ZARN_OK;
}

// The movie guard, then the track-handle check of the track functions.
int32_t check_movie_and_track(const zarn_decoder* movie, const zarn_track_header* track)
{
    // The movie guard runs first, so a null movie with a null track reports ZARN_ERROR_NULL_MOVIE,
    // not ZARN_ERROR_NULL_TRACK.
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return track == nullptr ? ZARN_ERROR_NULL_TRACK : ZARN_OK;
}

// Copies a track name into a 64-byte field: at most 63 bytes of it, always
// followed by a NUL, never reading past the 64 bytes of the header's field.
void copy_track_name(char (&target)[64], const char (&source)[64])
{
    // sizeof(source) is 64 because source is a reference to an array, not a pointer. strnlen stops
    // at the first NUL or after 63 bytes, so a field of 64 non-NUL bytes gives a length of 63:
    // bytes 0 to 62 are copied and target[63] becomes the NUL.
    const size_t length = strnlen(source, sizeof(source) - 1);
    memcpy(target, source, length);
    // Only length + 1 bytes of the target are written; the rest of the caller's 64-byte field
    // keeps what it held.
    target[length] = '\0';
}

}  // namespace

int32_t zarn_initialise(int32_t version, const zarn_file_handlers* file_handlers,
                        const zarn_memory_handlers* memory_handlers)
{
    // The version is checked before anything is installed, so a mismatched caller changes nothing:
    // neither the handler tables nor the initialised flag.
    if (version != ZARN_INTERFACE_VERSION) {
        return ZARN_ERROR_BAD_VERSION;
    }
    // A null table keeps whatever is installed now, so calling again with two nulls only sets the
    // flag.
    if (file_handlers != nullptr) {
        zarn_set_file_handlers(file_handlers);
    }
    if (memory_handlers != nullptr) {
        zarn_set_memory_handlers(memory_handlers);
    }
    // The flag is raised only after both tables are in place.
    library_initialised = true;
    return ZARN_OK;
}

void zarn_finalise(void)
{
    library_initialised = false;
}

int32_t zarn_open(const char* path, zarn_decoder** movie, zarn_event_callback callback, void* user_data)
{
    assert(path != nullptr);
    assert(movie != nullptr);
    if (!library_initialised) {
        // The failure is recorded for this thread before returning, so zarn_get_open_failure on
        // the same thread reports it even though *movie is left untouched.
        last_open_failure = ZARN_ERROR_NOT_INITIALISED;
        return ZARN_ERROR_NOT_INITIALISED;
    }
    zarn_decoder* created = nullptr;
    const int32_t result = zarn_decoder_create(&created, path, callback, user_data);
    // On success the thread's record is reset to ZARN_OK. On failure it takes the decoder's own
    // last-create cause, which can be more precise than the returned code, as with
    // ZARN_DECODER_ERROR_PREPARE_THREAD.
    last_open_failure = result == ZARN_OK ? ZARN_OK : zarn_decoder_last_create_failure();
    *movie = created;  // null on failure
    return result;
}

int32_t zarn_close(zarn_decoder* movie)
{
    // No library or readiness check is made here, so a movie can still be closed after
    // zarn_finalise; the handle must not be used afterwards.
    assert(movie != nullptr);
    zarn_decoder_free(movie);
    return ZARN_OK;
}

int32_t zarn_pulse_events(zarn_decoder* movie)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // Only the guard can fail this call; whatever the delivery meets, the result is ZARN_OK.
    zarn_decoder_pulse_events(movie);
    return ZARN_OK;
}

int32_t zarn_get_loop(zarn_decoder* movie, bool* out_loop)
{
    assert(out_loop != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_loop = movie->loop;
    return ZARN_OK;
}

int32_t zarn_set_loop(zarn_decoder* movie, bool loop)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    movie->loop = loop;
    return ZARN_OK;
}

int32_t zarn_get_time(zarn_decoder* movie, double* out_time)
{
    assert(out_time != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // The decoder writes into a local, and the out-parameter is written only once the guard has
    // passed.
    double time = 0.0;
    zarn_decoder_get_time(movie, &time);
    *out_time = time;
    return ZARN_OK;
}

int32_t zarn_set_time(zarn_decoder* movie, double time)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // isfinite rejects NaN and both infinities before the decoder is involved. Negative finite
    // times pass through to the seek.
    if (!std::isfinite(time)) {
        return ZARN_ERROR_BAD_TIME;
    }
    return zarn_decoder_set_time(movie, time);
}

int32_t zarn_get_duration(zarn_decoder* movie, double* out_duration)
{
    assert(out_duration != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_duration = static_cast<double>(movie->header.duration) / static_cast<double>(ZARN_TIME_UNITS_PER_SECOND);
    return ZARN_OK;
}

int32_t zarn_get_state(zarn_decoder* movie, int32_t* out_state)
{
    assert(out_state != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_state = movie->state;
    return ZARN_OK;
}

int32_t zarn_play(zarn_decoder* movie)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_play(movie);
}

int32_t zarn_pause(zarn_decoder* movie)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_pause(movie);
}

int32_t zarn_stop(zarn_decoder* movie)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_stop(movie);
}

int32_t zarn_is_frame_ready(zarn_decoder* movie, bool* out_ready)
{
    assert(out_ready != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_is_frame_ready(movie, out_ready);
}

int32_t zarn_get_current_frame(zarn_decoder* movie, zarn_frame* out_frame)
{
    assert(out_frame != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_get_current_frame(movie, out_frame);
}

int32_t zarn_blit_current_frame_rgba(zarn_decoder* movie, uint8_t* output, int32_t output_stride)
{
    assert(output != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_blit_current_frame(movie, ZARN_PIXEL_FORMAT_RGBA, output, output_stride);
}

int32_t zarn_blit_current_frame_bgra(zarn_decoder* movie, uint8_t* output, int32_t output_stride)
{
    assert(output != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    return zarn_decoder_blit_current_frame(movie, ZARN_PIXEL_FORMAT_BGRA, output, output_stride);
}

int32_t zarn_get_track_count(zarn_decoder* movie, int32_t type, int32_t* out_count)
{
    assert(out_count != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // Any type other than audio or video, captions included, yields a count of 0 rather than an
    // error.
    switch (type) {
    case ZARN_TRACK_AUDIO:
        *out_count = movie->header.audio_track_count;
        break;
    case ZARN_TRACK_VIDEO:
        *out_count = movie->header.video_track_count;
        break;
    default:
        *out_count = 0;
        break;
    }
    return ZARN_OK;
}

int32_t zarn_get_track(zarn_decoder* movie, int32_t type, int32_t index, const zarn_track_header** out_track)
{
    assert(out_track != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    switch (type) {
    case ZARN_TRACK_CAPTION:
        // Captions are refused before the index is looked at.
        return ZARN_ERROR_UNSUPPORTED_TRACK_TYPE;
    case ZARN_TRACK_VIDEO:
        // The index is checked against the header's count before it is used, so a negative or
        // too-large index never reaches video_track_headers.
        if (index < 0 || index >= movie->header.video_track_count) {
            return ZARN_ERROR_BAD_TRACK_INDEX;
        }
        *out_track = &movie->video_track_headers[index];
        return ZARN_OK;
    case ZARN_TRACK_AUDIO:
        if (index < 0 || index >= movie->header.audio_track_count) {
            return ZARN_ERROR_BAD_TRACK_INDEX;
        }
        *out_track = &movie->audio_track_headers[index];
        return ZARN_OK;
    default:
        // For an unknown type *out_track keeps whatever the caller had there, so a caller must not
        // assume it was written.
        return ZARN_OK;  // nothing written
    }
}

// Only the guard and the null-track check run; the movie is not changed.
int32_t zarn_enable_track(zarn_decoder* movie, const zarn_track_header* track)
{
    // The one video track and the first audio track are always enabled.
    return check_movie_and_track(movie, track);
}

int32_t zarn_is_track_enabled(zarn_decoder* movie, const zarn_track_header* track, bool* out_enabled)
{
    assert(out_enabled != nullptr);
    const int32_t guard = check_movie_and_track(movie, track);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_enabled = true;
    return ZARN_OK;
}

int32_t zarn_get_audio_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                  zarn_audio_track_info* out_info)
{
    assert(out_info != nullptr);
    const int32_t guard = check_movie_and_track(movie, track);
    if (guard != ZARN_OK) {
        return guard;
    }
    // The name goes through copy_track_name, so the result is always terminated within 64 bytes.
    copy_track_name(out_info->name, track->name);
    out_info->channels = track->audio.channels;
    out_info->sample_rate = track->audio.sample_rate;
    return ZARN_OK;
}

int32_t zarn_get_video_track_info(zarn_decoder* movie, const zarn_track_header* track,
                                  zarn_video_track_info* out_info)
{
    assert(out_info != nullptr);
    const int32_t guard = check_movie_and_track(movie, track);
    if (guard != ZARN_OK) {
        return guard;
    }
    copy_track_name(out_info->name, track->name);
    out_info->width = track->video.width;
    out_info->height = track->video.height;
    out_info->header_word = track->video.header_word;
    // The rate is computed in double and then narrowed to float. For example, a numerator of 30000
    // and a denominator of 1001 give about 29.97 frames per second.
    out_info->frame_rate = static_cast<float>(static_cast<double>(movie->header.frame_rate_numerator) /
                                              static_cast<double>(movie->header.frame_rate_denominator));
    return ZARN_OK;
}

int32_t zarn_get_open_failure(int32_t* out_code)
{
    // No guard is applied, so this works before zarn_initialise. It reports only what zarn_open
    // last recorded on the calling thread.
    assert(out_code != nullptr);
    *out_code = last_open_failure;
    return ZARN_OK;
}

int32_t zarn_set_frame_callback(zarn_decoder* movie, zarn_frame_callback callback, void* user_data)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    zarn_decoder_set_frame_callback(movie, callback, user_data);
    return ZARN_OK;
}

int32_t zarn_set_volume(zarn_decoder* movie, int32_t percent)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // 0 and 100 are both accepted; any other value returns before the volume is touched.
    if (percent < 0 || percent > 100) {
        return ZARN_ERROR_BAD_VOLUME;
    }
    movie->volume = percent;
    return ZARN_OK;
}

int32_t zarn_set_display_latency(zarn_decoder* movie, double seconds)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // The test is written as the negation of an in-range check, so NaN, for which both comparisons
    // are false, is rejected too. 0.0 and ZARN_DISPLAY_LATENCY_MAX are both accepted.
    if (!(seconds >= 0.0 && seconds <= ZARN_DISPLAY_LATENCY_MAX)) {
        return ZARN_ERROR_BAD_DISPLAY_LATENCY;
    }
    movie->display_latency = seconds;
    return ZARN_OK;
}

int32_t zarn_get_volume(zarn_decoder* movie, int32_t* out_percent)
{
    assert(out_percent != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_percent = movie->volume;
    return ZARN_OK;
}

int32_t zarn_get_picture_counts(zarn_decoder* movie, zarn_picture_counts* out_counts)
{
    assert(out_counts != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    out_counts->shown = movie->pictures_shown;
    out_counts->dropped = movie->pictures_dropped;
    out_counts->skipped = movie->pictures_skipped;
    return ZARN_OK;
}

int32_t zarn_get_damage(zarn_decoder* movie, bool* out_damaged, double* out_time)
{
    assert(out_damaged != nullptr);
    assert(out_time != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // The flag is read once into a local, so the value written out and the choice of time agree.
    // Without damage the time is 0.0, whatever damage_time holds.
    const bool damaged = movie->damaged;
    *out_damaged = damaged;
    *out_time = damaged ? movie->damage_time.load() : 0.0;
    return ZARN_OK;
}

int32_t zarn_get_sound_failure(zarn_decoder* movie, int32_t* out_code)
{
    assert(out_code != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_code = movie->sound_failure;
    return ZARN_OK;
}

int32_t zarn_select_audio_track(zarn_decoder* movie, int32_t index)
{
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    // -1 means no sound and is always allowed. The upper bound follows the header's count: with 2
    // audio tracks, -1, 0 and 1 pass; with none, only -1 passes.
    if (index < -1 || index >= movie->header.audio_track_count) {
        return ZARN_ERROR_BAD_TRACK_INDEX;
    }
    return zarn_decoder_select_audio_track(movie, index);
}

int32_t zarn_get_selected_audio_track(zarn_decoder* movie, int32_t* out_index)
{
    assert(out_index != nullptr);
    const int32_t guard = check_movie(movie);
    if (guard != ZARN_OK) {
        return guard;
    }
    *out_index = movie->active_audio_track;
    return ZARN_OK;
}
