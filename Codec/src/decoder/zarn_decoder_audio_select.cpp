// Switching a movie's sound to another audio track, or to none, in any
// state, on the worker thread. The video goes on untouched; the new sound
// starts at the clock's time, so picture and sound stay together.
#include <cassert>
#include <cstdio>

#include "../common/zarn_log.h"
#include "../zarn_results.h"
#include "zarn_decoder.h"

namespace {

// Creates the track object for audio track `index`. It reads the track's
// data through the movie's file, whose position the video track reads on
// from: the position is put back afterwards.
int32_t create_track(zarn_decoder* decoder, int32_t index, zarn_audio_track** out_track)
{
    const int64_t position = zarn_ftell(decoder->file);
    zarn_audio_track* track = nullptr;
    const int32_t created = zarn_audio_track_create(&track, &decoder->audio_track_headers[index], decoder->file);
    if (position < 0 || zarn_fseek(decoder->file, position, SEEK_SET) != 0) {
        zarn_audio_track_free(track);
        zarn_log_error("zarn_decoder_command_select_audio_track() : Couldn't restore the file position.");
        return ZARN_DECODER_ERROR_SELECT_FILE_POSITION;
    }
    if (created != ZARN_OK) {
        zarn_log_error("zarn_decoder_command_select_audio_track() : Couldn't create audio track.");
        return ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK;
    }
    *out_track = track;
    return ZARN_OK;
}

// Whether the open render plays audio track `index` as it is: same channel
// count and rate as the track it was opened for.
bool render_fits(const zarn_decoder* decoder, int32_t index)
{
    const int32_t active = decoder->active_audio_track;
    if (decoder->audio_render == nullptr || active == -1 || index == -1) {
        return false;
    }
    const zarn_track_header& now = decoder->audio_track_headers[active];
    const zarn_track_header& next = decoder->audio_track_headers[index];
    return now.audio.channels == next.audio.channels && now.audio.sample_rate == next.audio.sample_rate;
}

void drop_render(zarn_decoder* decoder)
{
    zarn_audio_render_free(decoder->audio_render);
    decoder->audio_render = nullptr;
}

// Starts the selected sound (if any) at `time` and sets the clock there:
// the audio queue refilled from that time, the device primed, and running
// again if the movie plays. A device that does not start is closed, so the
// movie plays on silent on the monotonic clock instead of waiting for it.
int32_t start_sound_at(zarn_decoder* decoder, double time, bool playing)
{
    zarn_timer_stop(decoder->timer);
    zarn_timer_reset(decoder->timer);
    decoder->audio_lead_in_frames = 0;
    if (decoder->audio_track != nullptr) {
        zarn_decoder_place_sound(decoder, time);
    }
    // Playing, the clock callers read goes on without a step back.
    decoder->curr_time = time;
    if (playing) {
        zarn_playback_clock_advance(&decoder->clock, time, zarn_timer_now());
    } else {
        zarn_playback_clock_set(&decoder->clock, time);
    }

    int32_t result = ZARN_OK;
    zarn_audio_render* render = decoder->audio_render;
    if (render != nullptr) {
        if (zarn_decoder_update_audio(decoder) != ZARN_OK || render->prime(render->handle) != ZARN_OK ||
            (playing && render->play(render->handle) != ZARN_OK)) {
            zarn_log_error("zarn_decoder_command_select_audio_track() : Couldn't start the sound; playing without "
                           "sound.");
            drop_render(decoder);
            decoder->sound_failure = ZARN_DECODER_ERROR_SELECT_START_AUDIO;
            result = ZARN_DECODER_ERROR_SELECT_START_AUDIO;
        }
    }
    if (playing) {
        zarn_timer_start(decoder->timer);
    }
    return result;
}

}  // namespace

int32_t zarn_decoder_command_select_audio_track(zarn_decoder* decoder, int32_t index)
{
    assert(decoder != nullptr);
    assert(index >= -1 && index < decoder->header.audio_track_count);

    const int32_t active = decoder->active_audio_track;
    if (index == active && (index == -1 || decoder->audio_render != nullptr)) {
        return ZARN_OK;
    }
    const bool playing = decoder->state == ZARN_STATE_PLAYING;
    // Where the sound heard now is: the new one starts there.
    const double time = playing ? zarn_decoder_clock(decoder) : decoder->curr_time;

    zarn_audio_track* track = nullptr;
    if (index != -1) {
        const int32_t created = create_track(decoder, index, &track);
        if (created != ZARN_OK) {
            return created;
        }
    }

    // A render of the right format is kept (silenced and emptied); any other
    // is closed before the new one opens, as a device may take one user only.
    zarn_audio_render* render = decoder->audio_render;
    const bool keep_render = render_fits(decoder, index) && render->stop(render->handle) == ZARN_OK;
    if (!keep_render && render != nullptr) {
        drop_render(decoder);
    }
    decoder->active_audio_track = -1;
    zarn_audio_track_free(decoder->audio_track);
    decoder->audio_track = track;
    decoder->active_audio_track = index;

    int32_t result = ZARN_OK;
    decoder->sound_failure = ZARN_OK;
    if (track != nullptr && !keep_render) {
        const zarn_track_header& header = decoder->audio_track_headers[index];
        const int32_t opened =
            zarn_audio_render_create(&decoder->audio_render, header.audio.channels, header.audio.sample_rate);
        decoder->sound_failure = opened;
        if (opened != ZARN_OK) {
            zarn_log_error("zarn_decoder_command_select_audio_track() : Couldn't open the sound device; playing "
                           "without sound.");
            result = ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER;
        }
    }
    const int32_t started = start_sound_at(decoder, time, playing);
    return result != ZARN_OK ? result : started;
}
