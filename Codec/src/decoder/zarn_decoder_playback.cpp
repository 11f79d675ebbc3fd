// What the worker does to make a movie play: the playback step, with the
// video timed against the playback clock and the audio queue kept full, and
// the bodies of the play, pause, stop and seek commands. Everything here runs
// on the movie's worker thread.
//
// The clock: while a movie with sound plays, it is the media time of the
// sample being heard (the audio render's position), so pictures follow the
// sound card, stand still while the sound stalls, and never drift from it.
// Without sound it is the monotonic timer's.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "../common/zarn_log.h"
#include "../zarn_results.h"
#include "zarn_decoder.h"

namespace {

// Longest sleep of a playing worker, so a clock that moved unexpectedly (a
// device that resumed by itself) is noticed soon.
constexpr double MAX_PLAYING_SLEEP = 0.25;
// A picture late by this many frame periods or more makes the step look for a
// key frame to skip to instead of decoding every packet up to the clock.
constexpr double SKIP_AHEAD_PERIODS = 3.0;
// Longest silence a seek before the start plays before the sound track.
constexpr double MAX_LEAD_IN_SECONDS = 86400.0;

double frame_period(const zarn_decoder* decoder)
{
    const double rate = static_cast<double>(decoder->header.frame_rate_numerator) /
        static_cast<double>(decoder->header.frame_rate_denominator);
    return 1.0 / rate;
}

bool at_end_of_stream(const zarn_video_track* track)
{
    return zarn_packet_ends_stream(track->packet_header);
}

double seconds(int64_t units)
{
    return static_cast<double>(units) / static_cast<double>(ZARN_TIME_UNITS_PER_SECOND);
}

// Seconds of sound the render's queue holds when full.
double audio_queue_seconds(const zarn_decoder* decoder)
{
    const zarn_audio_render* render = decoder->audio_render;
    const zarn_track_header& track = decoder->audio_track_headers[decoder->active_audio_track];
    const int32_t frames_per_block = ZARN_AUDIO_BLOCK_SIZE / (2 * track.audio.channels);
    return static_cast<double>(render->queue_capacity(render->handle)) * frames_per_block /
        static_cast<double>(track.audio.sample_rate);
}

bool has_audio(const zarn_decoder* decoder)
{
    return decoder->audio_render != nullptr && decoder->audio_track != nullptr && decoder->active_audio_track != -1;
}

// The movie has played its last picture and the sound up to it: rewind,
// tell the caller, and either stop there or play on from the start.
int32_t end_of_movie(zarn_decoder* decoder)
{
    decoder->sync_state = VIDEO_SYNC_DECODE;
    if (zarn_decoder_command_stop(decoder) != ZARN_OK) {
        zarn_log_error("zarn_decoder_update_video() : Couldn't stop decoder playback.");
        return ZARN_DECODER_ERROR_END_STOP_PLAYBACK;
    }
    zarn_decoder_fire_event(decoder, ZARN_EVENT_END_OF_MOVIE);
    if (!decoder->loop) {
        zarn_decoder_fire_event(decoder, ZARN_EVENT_PAUSE);
        return ZARN_OK;
    }
    if (zarn_decoder_command_play(decoder) != ZARN_OK) {
        zarn_log_error("zarn_decoder_update_video() : Couldn't start decoder playback.");
        return ZARN_DECODER_ERROR_END_START_PLAYBACK;
    }
    return ZARN_OK;
}

// Playback has met the broken packet that ends the stream: the last packet
// before it is the last picture there is.
void note_damage(zarn_decoder* decoder)
{
    decoder->damage_time = decoder->last_packet_time;
    decoder->damaged = true;
}

void wake_within(zarn_decoder* decoder, double seconds_from_now)
{
    decoder->wake_in = std::min(decoder->wake_in, std::max(seconds_from_now, 0.0));
}

// The end of the stream has been read: the last picture stays up for its
// period, and the movie ends when the clock gets there.
void begin_ending(zarn_decoder* decoder)
{
    // A stream that ended early (a broken packet, a file cut short) is
    // damaged: the caller may say so.
    if (zarn_video_track_ends_early(decoder->video_track)) {
        note_damage(decoder);
    }
    decoder->sync_state = VIDEO_SYNC_ENDING;
    decoder->end_time = std::max(decoder->last_packet_time + frame_period(decoder), decoder->curr_time);
    wake_within(decoder, decoder->end_time - decoder->curr_time);
}

// Counts the pictures a skip jumps over: those after the last decoded
// packet up to the one at `until` (seconds), which a skip to a key frame
// decodes and a skip to the end does not. By the spacing of the last two
// packets decoded (a header's frame rate may say anything), else by the
// frame rate.
void count_skipped(zarn_decoder* decoder, double until, bool including_until)
{
    const double spacing = decoder->packet_spacing > 0.0 ? decoder->packet_spacing : frame_period(decoder);
    const double periods = (until - decoder->last_packet_time) / spacing;
    const int64_t pictures = std::llround(periods) - (including_until ? 0 : 1);
    if (pictures > 0) {
        decoder->pictures_skipped.fetch_add(pictures);
    }
}

// Playing has fallen far behind the clock, whose pictures are at
// `shown_time`: once the clock has passed the last picture's period the
// movie is over, and the track goes straight to the end of the stream, which
// ends it; otherwise to the last key frame before the clock, when there is
// one ahead, shown whatever its time. Returns 1 when the track moved, 0 when
// there is nothing to skip to, or the track's code.
int32_t skip_ahead(zarn_decoder* decoder, double shown_time)
{
    zarn_video_track* track = decoder->video_track;
    int64_t last_time = 0;
    const int32_t ended = zarn_video_track_skip_to_end(track, shown_time - frame_period(decoder), &last_time);
    if (ended != 0) {
        if (ended > 0) {
            count_skipped(decoder, seconds(last_time), true);
            // The last packet is the last one reached, for the end and for
            // the damage a stream that ends early reports.
            decoder->last_packet_time = seconds(last_time);
        }
        return ended;
    }
    int64_t key_frame_time = 0;
    const int32_t skipped = zarn_video_track_skip_to_key_frame(track, shown_time, &key_frame_time);
    if (skipped > 0) {
        count_skipped(decoder, seconds(key_frame_time), false);
        decoder->show_next_picture = true;
    }
    return skipped;
}

// The step proper, with the clock already read: ends the movie once its end
// time has come, else shows what is due; tops up the audio.
int32_t playback_step(zarn_decoder* decoder)
{
    if (decoder->sync_state == VIDEO_SYNC_ENDING) {
        if (decoder->curr_time >= decoder->end_time) {
            const int32_t result = end_of_movie(decoder);
            decoder->wake_in = 0.0;
            return result;
        }
        wake_within(decoder, decoder->end_time - decoder->curr_time);
    } else if (zarn_decoder_update_video(decoder) != ZARN_OK) {
        zarn_log_error("zarn_decoder_update() : Couldn't update video.");
        return ZARN_DECODER_ERROR_UPDATE_VIDEO;
    }
    if (decoder->state == ZARN_STATE_PLAYING && has_audio(decoder)) {
        if (zarn_decoder_update_audio(decoder) != ZARN_OK) {
            zarn_log_error("zarn_decoder_update() : Couldn't update audio.");
            return ZARN_DECODER_ERROR_UPDATE_AUDIO;
        }
        // Top the queue up again when half of it has been played.
        wake_within(decoder, audio_queue_seconds(decoder) / 2.0);
    }
    return ZARN_OK;
}

// How a decoded picture stands against the clock.
enum class picture_timing { early, due, late };

}  // namespace

int32_t zarn_decoder_place_sound(zarn_decoder* decoder, double time)
{
    assert(decoder != nullptr);
    assert(decoder->audio_track != nullptr);
    const int32_t result = zarn_audio_track_set_time(decoder->audio_track, time);
    // The sound starts where the track really is (a whole sample). A time
    // before the start plays silence until the clock reaches 0 (bounded: no
    // one waits longer than that for a movie to begin).
    decoder->audio_base_time = zarn_audio_track_get_time(decoder->audio_track);
    decoder->audio_lead_in_frames = 0;
    if (time < 0.0) {
        const double rate = decoder->audio_track_headers[decoder->active_audio_track].audio.sample_rate;
        decoder->audio_lead_in_frames = std::llround(std::min(-time, MAX_LEAD_IN_SECONDS) * rate);
        decoder->audio_base_time = -static_cast<double>(decoder->audio_lead_in_frames) / rate;
    }
    return result;
}

double zarn_decoder_catch_up_scan_seconds(const zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    const double owed = decoder->last_publish_wall_time + ZARN_DECODER_MAX_PICTURE_GAP - frame_period(decoder);
    double seconds = owed - zarn_timer_now();
    if (has_audio(decoder)) {
        seconds = std::min(seconds, audio_queue_seconds(decoder) / 2.0);
    }
    return seconds;
}

double zarn_decoder_clock(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    if (decoder->state != ZARN_STATE_PLAYING) {
        return decoder->curr_time;
    }
    if (has_audio(decoder)) {
        zarn_audio_render* render = decoder->audio_render;
        int64_t heard = 0;
        if (render->position(render->handle, &heard) != ZARN_OK) {
            return decoder->curr_time;
        }
        const int32_t rate = decoder->audio_track_headers[decoder->active_audio_track].audio.sample_rate;
        return decoder->audio_base_time + static_cast<double>(heard) / static_cast<double>(rate);
    }
    zarn_timer_tick(decoder->timer);
    return decoder->curr_time + zarn_timer_delta_time(decoder->timer);
}

int32_t zarn_decoder_update(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    assert(decoder->timer != nullptr);

    decoder->wake_in = std::numeric_limits<double>::infinity();
    if (decoder->state != ZARN_STATE_PLAYING) {
        return ZARN_OK;
    }
    // Should the step fail, it is tried again a frame period later.
    const double period = frame_period(decoder);
    wake_within(decoder, std::min(period, MAX_PLAYING_SLEEP));
    decoder->curr_time = zarn_decoder_clock(decoder);
    const double now = zarn_timer_now();
    // Callers carry the clock forward while the step runs (a long decode),
    // and then until the next step.
    zarn_playback_clock_advance(&decoder->clock, decoder->curr_time, now + std::min(period, MAX_PLAYING_SLEEP));
    const int32_t result = playback_step(decoder);
    if (decoder->state == ZARN_STATE_PLAYING && decoder->wake_in > 0.0) {
        zarn_playback_clock_extend(&decoder->clock, now + std::min(decoder->wake_in, MAX_PLAYING_SLEEP));
    }
    return result;
}

int32_t zarn_decoder_update_video(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (decoder->active_video_track == -1 || decoder->video_track == nullptr) {
        zarn_log_error("zarn_decoder_update_video() : Invalid video track.");
        return ZARN_DECODER_ERROR_INVALID_VIDEO_TRACK;
    }
    zarn_video_track* track = decoder->video_track;
    const double period = frame_period(decoder);
    // After its first packet a step decodes for about a frame period at
    // most, so commands are answered and the audio topped up while decoding
    // falls behind; the first packet is decoded whatever the frame rate, so
    // every step makes progress.
    const double step_deadline = zarn_timer_now() + period;
    bool decoded = false;

    // A seek that ended on packets showing no picture may have read the
    // end-of-stream header already: the movie is at its end.
    if (decoder->sync_state == VIDEO_SYNC_DECODE && at_end_of_stream(track)) {
        begin_ending(decoder);
        return ZARN_OK;
    }
    for (;;) {
        if (decoder->sync_state == VIDEO_SYNC_DECODE) {
            if (decoded && !decoder->show_next_picture && zarn_timer_now() > step_deadline) {
                decoder->wake_in = 0.0;  // behind: go on after serving the mailbox
                return ZARN_OK;
            }
            if (zarn_video_track_decode_frame(track) != ZARN_OK) {
                zarn_log_error("zarn_decoder_update_video() : Couldn't decode video frame.");
                return ZARN_DECODER_ERROR_DECODE_VIDEO_FRAME;
            }
            decoded = true;
            if (at_end_of_stream(track)) {
                begin_ending(decoder);
                return ZARN_OK;
            }
            const double packet_time = seconds(track->packet_header.timestamp);
            decoder->packet_spacing = packet_time - decoder->last_packet_time;
            decoder->last_packet_time = packet_time;
            // A packet that shows no picture (an alternate reference frame)
            // only feeds the decoder: go on to the next packet, and the
            // picture last shown stays up.
            if (track->picture == nullptr) {
                continue;
            }
        }

        // A picture is due once the clock has reached its time, less the
        // time it takes to reach the screen; it is late once the next one is
        // due as well.
        const double shown_time = decoder->curr_time + decoder->display_latency.load();
        const double lateness = shown_time - decoder->last_packet_time;
        const picture_timing timing =
            lateness < 0.0 ? picture_timing::early : (lateness < period ? picture_timing::due : picture_timing::late);
        if (timing == picture_timing::early) {
            decoder->sync_state = VIDEO_SYNC_EARLY;
            wake_within(decoder, -lateness);
            return ZARN_OK;
        }
        decoder->sync_state = VIDEO_SYNC_DECODE;
        if (timing == picture_timing::due || decoder->show_next_picture) {
            break;
        }
        // Far behind: this late picture gives way to a skip, when there is
        // one ahead, rather than decode every packet up to the clock.
        if (lateness >= SKIP_AHEAD_PERIODS * period) {
            const int32_t skipped = skip_ahead(decoder, shown_time);
            if (skipped < 0) {
                zarn_log_error("zarn_decoder_update_video() : Couldn't decode video frame.");
                return ZARN_DECODER_ERROR_DECODE_VIDEO_FRAME;
            }
            if (skipped > 0) {
                decoder->pictures_dropped.fetch_add(1);
                continue;
            }
        }
        // A late picture is shown all the same when the picture has stood
        // for a while: falling behind drops pictures, it never freezes the
        // picture.
        if (zarn_timer_now() - decoder->last_publish_wall_time >= ZARN_DECODER_LATE_PICTURE_INTERVAL) {
            break;
        }
        decoder->pictures_dropped.fetch_add(1);
    }

    if (zarn_decoder_publish_picture(decoder) != ZARN_OK) {
        zarn_log_error("zarn_decoder_update_video() : Couldn't get video frame image.");
        return ZARN_DECODER_ERROR_UPDATE_GET_FRAME_IMAGE;
    }
    decoder->show_next_picture = false;
    decoder->last_publish_wall_time = zarn_timer_now();
    // Decode the next picture now, so it is ready when its time comes and
    // the worker knows when to wake.
    decoder->wake_in = 0.0;
    return ZARN_OK;
}


int32_t zarn_decoder_update_audio(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    assert(decoder->active_audio_track != -1);
    assert(decoder->audio_track != nullptr);
    assert(decoder->audio_render != nullptr);

    zarn_audio_render* render = decoder->audio_render;
    render->set_volume(render->handle, decoder->volume);
    const int32_t capacity = render->queue_capacity(render->handle);
    uint8_t block[ZARN_AUDIO_BLOCK_SIZE];
    // At most one queue's worth per update: a bound should the device drain
    // the queue as fast as it is filled.
    for (int32_t written = 0; written < capacity; ++written) {
        bool can_write = false;
        if (render->can_write_buffer(render->handle, &can_write) != ZARN_OK || !can_write) {
            return ZARN_OK;
        }
        // Before the movie's start the sound is silence.
        const int32_t frame_bytes = 2 * decoder->audio_track_headers[decoder->active_audio_track].audio.channels;
        const int64_t silent_frames = std::min<int64_t>(decoder->audio_lead_in_frames, ZARN_AUDIO_BLOCK_SIZE / frame_bytes);
        const int32_t silent_bytes = static_cast<int32_t>(silent_frames) * frame_bytes;
        memset(block, 0, static_cast<size_t>(silent_bytes));
        decoder->audio_lead_in_frames -= silent_frames;
        if (zarn_audio_track_decode_block(decoder->audio_track, block + silent_bytes,
                                          ZARN_AUDIO_BLOCK_SIZE - silent_bytes) != ZARN_OK) {
            zarn_log_error("zarn_decoder_update_audio() : Couldn't decode block of audio.");
            return ZARN_DECODER_ERROR_DECODE_AUDIO_BLOCK;
        }
        if (render->write_buffer(render->handle, block) != ZARN_OK) {
            zarn_log_error("zarn_decoder_update_audio() : Couldn't write block of audio to audio render.");
            return ZARN_DECODER_ERROR_WRITE_AUDIO_BLOCK;
        }
    }
    return ZARN_OK;
}

int32_t zarn_decoder_command_play(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (decoder->state == ZARN_STATE_PLAYING) {
        zarn_log_warning("zarn_decoder_command_play() : Decoder is already playing.");
        return ZARN_OK;
    }
    decoder->state = ZARN_STATE_PLAYING;
    zarn_decoder_fire_event(decoder, ZARN_EVENT_PLAY);

    zarn_audio_render* render = decoder->audio_render;
    if (render != nullptr && render->play(render->handle) != ZARN_OK) {
        zarn_log_error("zarn_decoder_command_play() : Couldn't play the audio.");
        return ZARN_DECODER_ERROR_PLAY_AUDIO;
    }
    // From now: the time spent paused or stopped does not count.
    zarn_timer_reset(decoder->timer);
    zarn_timer_start(decoder->timer);
    zarn_playback_clock_start(&decoder->clock);
    decoder->last_publish_wall_time = zarn_timer_now();
    return ZARN_OK;
}

int32_t zarn_decoder_command_pause(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (decoder->state == ZARN_STATE_PAUSED) {
        zarn_log_warning("zarn_decoder_command_pause() : Decoder is already paused.");
        return ZARN_OK;
    }
    const bool was_playing = decoder->state == ZARN_STATE_PLAYING;
    // The device is paused first and the clock then read from it, so both
    // stop at the same sample. Stopped, the device is primed but not
    // running: it is silent already, and the render refuses to pause it.
    zarn_audio_render* render = decoder->audio_render;
    int32_t result = ZARN_OK;
    if (render != nullptr && was_playing && render->pause(render->handle) != ZARN_OK) {
        zarn_log_error("zarn_decoder_command_pause() : Couldn't pause the audio.");
        result = ZARN_DECODER_ERROR_PAUSE_AUDIO;
    }
    if (was_playing) {
        decoder->curr_time = zarn_playback_clock_stop(&decoder->clock, zarn_decoder_clock(decoder));
    }
    decoder->state = ZARN_STATE_PAUSED;
    zarn_decoder_fire_event(decoder, ZARN_EVENT_PAUSE);
    zarn_timer_stop(decoder->timer);
    return result;
}

int32_t zarn_decoder_command_stop(zarn_decoder* decoder)
{
    assert(decoder != nullptr);

    if (decoder->state == ZARN_STATE_STOPPED) {
        zarn_log_warning("zarn_decoder_command_stop() : Decoder is already stopped.");
        return ZARN_OK;
    }
    decoder->state = ZARN_STATE_STOPPED;
    if (zarn_decoder_command_set_time(decoder, 0.0) != ZARN_OK) {
        zarn_log_error("zarn_decoder_command_stop() : Couldn't seek to start.");
        return ZARN_DECODER_ERROR_STOP_SEEK_TO_START;
    }
    return ZARN_OK;
}

int32_t zarn_decoder_command_set_time(zarn_decoder* decoder, double time)
{
    assert(decoder != nullptr);
    zarn_audio_render* render = decoder->audio_render;

    if (render != nullptr && render->stop(render->handle) != ZARN_OK) {
        zarn_log_error("zarn_decoder_command_set_time() : Couldn't stop the audio.");
        return ZARN_DECODER_ERROR_SEEK_STOP_AUDIO;
    }
    zarn_timer_stop(decoder->timer);
    zarn_timer_reset(decoder->timer);
    decoder->sync_state = VIDEO_SYNC_DECODE;
    decoder->show_next_picture = false;
    decoder->audio_lead_in_frames = 0;
    decoder->packet_spacing = 0.0;

    if (decoder->active_audio_track != -1 && decoder->audio_track != nullptr) {
        if (zarn_decoder_place_sound(decoder, time) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't seek to time %f on audio track.", time);
            return ZARN_DECODER_ERROR_SEEK_AUDIO_TRACK;
        }
    }
    if (decoder->active_video_track != -1 && decoder->video_track != nullptr) {
        if (zarn_video_track_set_time(decoder->video_track, time) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't seek to time %f on video track.", time);
            return ZARN_DECODER_ERROR_SEEK_VIDEO_TRACK;
        }
        decoder->last_packet_time = seconds(decoder->video_track->packet_header.timestamp);
        // A target beyond the last packet of a stream that ends early lies
        // in the damage.
        if (zarn_video_track_ends_early(decoder->video_track) &&
            time >= decoder->last_packet_time + frame_period(decoder)) {
            note_damage(decoder);
        }
        // The track decodes on past packets that show nothing; when only
        // such packets remained before the end, the picture shown last stays.
        const bool no_picture = decoder->video_track->picture == nullptr;
        if (no_picture && decoder->last_frame != nullptr) {
            zarn_decoder_set_current_frame(decoder, decoder->last_frame);
        } else if (zarn_decoder_publish_picture(decoder) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't get video frame image.");
            return ZARN_DECODER_ERROR_SEEK_GET_FRAME_IMAGE;
        }
    }
    decoder->curr_time = time;
    zarn_playback_clock_set(&decoder->clock, time);

    if (render != nullptr) {
        if (zarn_decoder_update_audio(decoder) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't prepare the audio.");
            return ZARN_DECODER_ERROR_SEEK_PREPARE_AUDIO;
        }
        if (render->prime(render->handle) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't prime the audio.");
            return ZARN_DECODER_ERROR_SEEK_PRIME_AUDIO;
        }
    }
    if (decoder->state == ZARN_STATE_PLAYING) {
        if (render != nullptr && render->play(render->handle) != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_set_time() : Couldn't play the audio.");
            return ZARN_DECODER_ERROR_SEEK_PLAY_AUDIO;
        }
        zarn_timer_start(decoder->timer);
        zarn_playback_clock_start(&decoder->clock);
    }
    return ZARN_OK;
}
