// Makes the build's test movies in the folder given as the only argument:
// generated test-card pictures (tools/encode/zarn_test_pattern.h) encoded as
// VP8, sine tones (one frequency per channel) encoded as Ogg Vorbis, written
// with the movie writer. Beside each movie it leaves every audio track's Ogg
// stream, unscrambled, as NAME.a<N>.ogg and NAME.zrn.a<N>.ogg, for tests that
// decode it on their own. The output is the same on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "movie_builder.h"
#include "writer/zarn_writer.h"
#include "zarn_encode.h"
#include "zarn_encode_sanitizer.h"
#include "zarn_test_pattern.h"

ZARN_ENCODE_LEAK_SUPPRESSIONS

namespace {

// One audio track. Its length is not set here: it is taken from the movie's video.
struct audio_plan {
    int32_t channels;
    int32_t sample_rate;
};

// One movie to make: its picture size, its frame rate as numerator over denominator, its frame
// count, the spacing of its key frames, and zero or more audio tracks.
struct movie_plan {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t frame_rate_numerator;
    int32_t frame_rate_denominator;
    int32_t frames;
    int32_t key_frame_interval;
    std::vector<audio_plan> audio;  // each lasts as long as the video
};

// main makes these in this order and stops at the first failure; each name becomes NAME.zrn in the
// output folder. "ntsc" runs at 30000/1001 frames per second, so its frame times are not a whole
// number of units apart.
const movie_plan MOVIES[] = {
    {"video_64x48", 64, 48, 25, 1, 50, 10, {}},
    {"video_65x49", 65, 49, 25, 1, 25, 10, {}},
    {"keyframes_only", 64, 48, 1, 1, 10, 1, {}},
    {"keyint10s", 64, 48, 1, 1, 12, 10, {}},
    {"stereo", 64, 48, 25, 1, 50, 10, {{2, 44100}}},
    {"mono", 64, 48, 25, 1, 50, 10, {{1, 22050}}},
    {"six_channel", 64, 48, 25, 1, 50, 10, {{6, 48000}}},
    {"two_audio", 64, 48, 25, 1, 50, 10, {{2, 44100}, {1, 22050}}},
    {"ntsc", 64, 48, 30000, 1001, 30, 10, {}},
};

constexpr int32_t VIDEO_KBPS = 200;
constexpr float AUDIO_QUALITY = 0.3f;

// Start time of a frame in ZARN_TIME_UNITS_PER_SECOND units. It multiplies before dividing, so the
// result is rounded down once only: at 30000/1001, frame 30 gives 30*units*1001/30000, which is
// 1.001 s. Passing plan.frames gives the end of the last frame.
int64_t frame_time(int64_t index, const movie_plan& plan)
{
    return index * ZARN_TIME_UNITS_PER_SECOND * plan.frame_rate_denominator / plan.frame_rate_numerator;
}

// Returns false so that make_movie can hand the result straight back to main.
bool fail(const movie_plan& plan, const std::string& reason)
{
    fprintf(stderr, "make_test_movies: %s: %s\n", plan.name, reason.c_str());
    return false;
}

// An empty vector still creates an empty file. The fclose result counts as well, since buffered
// bytes may only report a write error when they are flushed at close.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The bytes go as a single item of bytes.size() bytes, so success is an item count of 1.
    const bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    return fclose(file) == 0 && ok;
}

bool make_movie(const std::string& dir, const movie_plan& plan)
{
    std::string error;
    zarn_writer_movie movie =
        movie_description(plan.width, plan.height, plan.frame_rate_numerator, plan.frame_rate_denominator);
    const std::string base = dir + "/" + plan.name;
    for (size_t n = 0; n < plan.audio.size(); ++n) {
        const audio_plan& audio = plan.audio[n];
        // As many samples as the video lasts, rounded down.
        const int64_t frames = static_cast<int64_t>(plan.frames) * audio.sample_rate *
                               plan.frame_rate_denominator / plan.frame_rate_numerator;
        std::vector<double> frequencies;
        for (int32_t c = 0; c < audio.channels; ++c) {
            frequencies.push_back(zarn_test_tone_frequency(c, audio.channels));
        }
        // One frequency per channel, with the per-channel sample count from the frame count above:
        // stereo's 50 frames at 25/1 and 44100 Hz give 50 * 44100 * 1 / 25 = 88200.
        const std::vector<int16_t> samples = zarn_test_tones(frequencies, audio.sample_rate, frames, 0.5);
        zarn_writer_audio_track track;
        // Track names count from 1 while the file suffix counts from 0, so the first track is
        // "Audio 1" and its stream is NAME.a0.ogg.
        track.name = "Audio " + std::to_string(n + 1);
        track.channels = audio.channels;
        track.sample_rate = audio.sample_rate;
        if (!zarn_vorbis_encode(samples.data(), frames, audio.channels, audio.sample_rate, AUDIO_QUALITY,
                                &track.ogg_data, &error)) {
            return fail(plan, error);
        }
        const std::string suffix = ".a" + std::to_string(n) + ".ogg";
        // Both copies are written before the move below, because the move takes track.ogg_data
        // into the movie.
        if (!write_file(base + suffix, track.ogg_data) || !write_file(base + ".zrn" + suffix, track.ogg_data)) {
            return fail(plan, "can't write the Ogg stream");
        }
        movie.audio_tracks.push_back(std::move(track));
    }

    zarn_vp8_settings settings;
    settings.width = plan.width;
    settings.height = plan.height;
    settings.frame_rate_numerator = plan.frame_rate_numerator;
    settings.frame_rate_denominator = plan.frame_rate_denominator;
    settings.target_kbps = VIDEO_KBPS;
    settings.key_frame_interval = plan.key_frame_interval;
    zarn_vp8_encoder* encoder = nullptr;
    if (!zarn_vp8_encoder_create(&encoder, settings, &error)) {
        return fail(plan, error);
    }
    std::vector<zarn_vp8_packet> packets;
    zarn_test_picture picture;
    bool ok = true;
    // Stops at the first frame that fails, leaving its message in error. The `ok &&` below then
    // skips finish, but the encoder is freed either way.
    for (int32_t i = 0; ok && i < plan.frames; ++i) {
        // Each frame index gives its own card. The luma plane's stride is plan.width, and each
        // chroma plane's stride is chroma_width.
        zarn_test_card(&picture, plan.width, plan.height, i);
        ok = zarn_vp8_encoder_encode(encoder, picture.y(), plan.width, picture.u(), picture.chroma_width(),
                                     picture.v(), picture.chroma_width(), &packets, &error);
    }
    ok = ok && zarn_vp8_encoder_finish(encoder, &packets, &error);
    zarn_vp8_encoder_free(encoder);
    if (!ok) {
        return fail(plan, error);
    }
    // The tests rely on exactly this shape: one packet per frame, key frames
    // exactly where asked.
    if (packets.size() != static_cast<size_t>(plan.frames)) {
        return fail(plan, "the encoder gave " + std::to_string(packets.size()) + " packets");
    }
    for (const zarn_vp8_packet& packet : packets) {
        // Key frames are expected where the index is a multiple of the interval. keyint10s (12
        // frames, interval 10) expects frames 0 and 10 only; keyframes_only (interval 1) expects
        // every frame.
        const bool key_expected = packet.frame_index % plan.key_frame_interval == 0;
        if (packet.key_frame != key_expected) {
            return fail(plan, "frame " + std::to_string(packet.frame_index) + " has the wrong frame type");
        }
    }

    std::vector<movie_packet> timed;
    for (const zarn_vp8_packet& packet : packets) {
        // The time comes from the packet's own frame_index, not from its place in the vector.
        timed.push_back({frame_time(packet.frame_index, plan), packet.key_frame, packet.data});
    }
    movie_build build;
    // The duration is the end of the last frame: video_64x48's 50 frames at 25/1 give two seconds
    // in time units.
    build.duration = frame_time(plan.frames, plan);
    if (!build_movie(base + ".zrn", movie, timed, build)) {
        return fail(plan, "can't write the movie");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_test_movies DIR\n");
        return 2;
    }
    // Exits 1 at the first movie that fails, leaving the earlier movies written; a wrong argument
    // count exits 2.
    for (const movie_plan& plan : MOVIES) {
        if (!make_movie(argv[1], plan)) {
            return 1;
        }
    }
    return 0;
}
