// zrn decode is exact: every picture it writes equals what libvpx decodes
// directly from the movie's VP8 frames, and every sample equals what Tremor
// decodes directly from the track's Ogg stream, in WAV channel order and
// with the stream's exact length.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "movie_builder.h"
#include "zrn_test_support.h"

namespace {

void expect_same_pictures(const std::vector<yuv_picture>& written, const std::vector<yuv_picture>& expected)
{
    // Index by index, so the order must match too; each ASSERT ends the helper at the first
    // mismatch.
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written[i].width, expected[i].width) << "picture " << i;
        ASSERT_EQ(written[i].height, expected[i].height) << "picture " << i;
        for (int plane = 0; plane < 3; ++plane) {
            // Whole planes are compared, so a single differing byte fails and names the picture
            // and plane.
            ASSERT_EQ(written[i].planes[plane], expected[i].planes[plane]) << "picture " << i << " plane " << plane;
        }
    }
}

// A test movie, how many pictures decoding it yields, and the exact Y4M header expected.
struct video_case {
    const char* movie;
    int pictures;
    const char* header;  // the Y4M stream header
};

// Names the movie in googletest's messages instead of a byte dump of the struct.
void PrintTo(const video_case& c, std::ostream* out)
{
    *out << c.movie;
}

const video_case video_cases[] = {
    {"video_64x48", 50, "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg"},
    // Odd sizes: chroma planes of 33x25, their last column and row included.
    {"video_65x49", 25, "YUV4MPEG2 W65 H49 F25:1 Ip A1:1 C420jpeg"},
    {"keyframes_only", 10, "YUV4MPEG2 W64 H48 F1:1 Ip A1:1 C420jpeg"},
    {"keyint10s", 12, "YUV4MPEG2 W64 H48 F1:1 Ip A1:1 C420jpeg"},
    {"two_audio", 50, "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg"},
    {"ntsc", 30, "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C420jpeg"},
};

class DecodeVideo : public ::testing::TestWithParam<video_case> {};

TEST_P(DecodeVideo, EveryPictureEqualsLibvpxsOwn)
{
    const video_case& c = GetParam();
    const std::string movie = test_movie(c.movie);
    scratch_dir dir;
    const std::string out = dir.path("out.y4m");
    // Decoding must succeed silently; the written Y4M is then set against libvpx decoding the same
    // movie's packets, read independently.
    const zrn_run run = run_zrn({"decode", movie, "--video", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    y4m_stream written;
    ASSERT_TRUE(parse_y4m(read_file(out), &written));
    // Compared as a whole string, so any extra or reordered tag fails.
    EXPECT_EQ(written.header, c.header);
    EXPECT_EQ(written.pictures.size(), static_cast<size_t>(c.pictures));
    reference_movie reference;
    ASSERT_TRUE(read_reference_movie(movie, &reference));
    expect_same_pictures(written.pictures, vpx_decode_packets(reference));
}

// Test names are the movie names.
INSTANTIATE_TEST_SUITE_P(Movies, DecodeVideo, ::testing::ValuesIn(video_cases),
                         [](const auto& info) { return std::string(info.param.movie); });

// What decoding one audio track must yield: the WAV format fields and the channel reordering from
// Vorbis.
struct audio_case {
    const char* name;
    const char* movie;
    int track;
    int channels;
    int sample_rate;
    uint16_t format_tag;
    uint32_t channel_mask;
    std::vector<int> vorbis_channel;  // for each WAV channel, the Vorbis channel it carries
};

void PrintTo(const audio_case& c, std::ostream* out)
{
    *out << c.name;
}

// E.g. six_channel: WAV channel 1 carries Vorbis channel 2, the front right in both orders listed
// below.
const audio_case audio_cases[] = {
    {"mono", "mono", 0, 1, 22050, 1, 0, {0}},
    {"stereo", "stereo", 0, 2, 44100, 1, 0, {0, 1}},
    // Vorbis: FL C FR BL BR LFE; WAV: FL FR C LFE BL BR.
    {"six_channel", "six_channel", 0, 6, 48000, 0xFFFE, 0x3F, {0, 2, 1, 5, 3, 4}},
    {"second_track", "two_audio", 1, 1, 22050, 1, 0, {0}},
    {"first_of_two", "two_audio", 0, 2, 44100, 1, 0, {0, 1}},
};

class DecodeAudio : public ::testing::TestWithParam<audio_case> {};

TEST_P(DecodeAudio, EverySampleEqualsTremorsOwn)
{
    const audio_case& c = GetParam();
    scratch_dir dir;
    const std::string out = dir.path("out.wav");
    std::vector<std::string> args = {"decode", test_movie(c.movie), "--audio", out};
    // Track 0 is the default, so --audio-track is passed only for other tracks.
    if (c.track != 0) {
        args.insert(args.end(), {"--audio-track", std::to_string(c.track)});
    }
    const zrn_run run = run_zrn(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    wav_file wav;
    ASSERT_TRUE(parse_wav(read_file(out), &wav));
    EXPECT_EQ(wav.format_tag, c.format_tag);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.sample_rate, c.sample_rate);
    // The WAV holds 16-bit samples in every case.
    EXPECT_EQ(wav.bits, 16);
    // Only the six-channel case's format tag carries a channel mask and sub-format to check.
    if (c.format_tag == 0xFFFE) {
        EXPECT_EQ(wav.channel_mask, c.channel_mask);
        const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        EXPECT_EQ(wav.sub_format, std::string(reinterpret_cast<const char*>(pcm), sizeof(pcm)));
    }

    int channels = 0;
    int sample_rate = 0;
    std::vector<int16_t> expected;
    // The reference: Tremor decoding the Ogg stream that test_movie_ogg gives for the same track.
    ASSERT_TRUE(tremor_decode(test_movie_ogg(c.movie, c.track), &channels, &sample_rate, &expected));
    // ASSERT here, since the loops below index by this channel count.
    ASSERT_EQ(channels, c.channels);
    EXPECT_EQ(sample_rate, c.sample_rate);
    // The exact length: two seconds of tone, nothing padded after it.
    ASSERT_EQ(wav.samples.size(), expected.size());
    // E.g. stereo: 2 × 44100 × 2 = 176400 interleaved samples.
    EXPECT_EQ(expected.size(), static_cast<size_t>(2 * c.sample_rate * c.channels));
    // A frame holds one sample of every channel: 176400 stereo samples make 88200 frames.
    const size_t frames = expected.size() / static_cast<size_t>(channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (int ch = 0; ch < channels; ++ch) {
            // Sample ch of frame f sits at f × channels + ch; for six channels, WAV channel 1 of
            // frame 0 is index 1, compared with expected index 2.
            const int16_t got = wav.samples[frame * channels + ch];
            const int16_t want = expected[frame * channels + c.vorbis_channel[ch]];
            ASSERT_EQ(got, want) << "frame " << frame << " WAV channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, DecodeAudio, ::testing::ValuesIn(audio_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeOutputs, DevNullAndStandardOutputWork)
{
    const std::string movie = test_movie("six_channel");
    // Writing both streams to /dev/null must succeed with nothing on either output.
    const zrn_run timing = run_zrn({"decode", movie, "--video", "/dev/null", "--audio", "/dev/null"});
    EXPECT_EQ(timing.status, 0) << timing.err;
    EXPECT_EQ(timing.err, "");
    EXPECT_EQ(timing.out, "");

    scratch_dir dir;
    const zrn_run files = run_zrn({"decode", movie, "--video", dir.path("v.y4m"), "--audio", dir.path("a.wav")});
    ASSERT_EQ(files.status, 0) << files.err;
    // Audio goes to /dev/null here because both streams on standard output is a usage error.
    const zrn_run video = run_zrn({"decode", movie, "--video", "-", "--audio", "/dev/null"});
    EXPECT_EQ(video.status, 0) << video.err;
    EXPECT_EQ(video.out, read_file(dir.path("v.y4m")));
    // A WAV to a pipe or device carries the exact sizes too, as the length
    // is known before the first sample.
    const zrn_run audio = run_zrn({"decode", movie, "--audio", "-"});
    EXPECT_EQ(audio.status, 0) << audio.err;
    // Byte for byte equal to the WAV written to a file.
    EXPECT_EQ(audio.out, read_file(dir.path("a.wav")));
}

// A stream with frames that are not shown (alternate reference frames):
// those packets write no picture, and
// the pictures written are still libvpx's own.
TEST(DecodeHiddenFrames, PacketsWithoutAPictureWriteNothing)
{
    constexpr int width = 64;
    constexpr int height = 48;
    constexpr int frames = 40;
    // One encoded packet with libvpx's key and invisible flags.
    struct packet {
        std::vector<uint8_t> data;
        bool key;
        bool hidden;
    };
    // libvpx places alternate reference frames only when it encodes in two
    // passes, with look-ahead.
    std::vector<packet> packets;
    std::vector<uint8_t> stats;
    // The first pass yields only statistics packets, gathered into stats; the last pass reads them
    // and yields the frames kept.
    for (const vpx_enc_pass pass : {VPX_RC_FIRST_PASS, VPX_RC_LAST_PASS}) {
        // A fresh encoder per pass, each from libvpx's VP8 defaults.
        vpx_codec_enc_cfg_t config;
        ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
        config.g_w = width;
        config.g_h = height;
        config.g_timebase = {1, 25};
        config.g_threads = 1;
        // A look-ahead of 16 frames leaves room for alternate reference frames.
        config.g_lag_in_frames = 16;
        config.g_pass = pass;
        config.rc_target_bitrate = 300;
        // With automatic key frames off, later frames are not placed as key frames; the test still
        // asserts the first is one.
        config.kf_mode = VPX_KF_DISABLED;
        if (pass == VPX_RC_LAST_PASS) {
            // stats outlives the encoder, as the buffer must stay valid while the encoder runs.
            config.rc_twopass_stats_in = {stats.data(), stats.size()};
        }
        vpx_codec_ctx_t encoder;
        ASSERT_EQ(vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
        ASSERT_EQ(vpx_codec_control(&encoder, VP8E_SET_ENABLEAUTOALTREF, 1), VPX_CODEC_OK);
        vpx_image_t image;
        ASSERT_NE(vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 1), nullptr);
        // frames + 1 rounds: the last sends no image, so plane filling is skipped for it.
        for (int f = 0; f <= frames; ++f) {
            for (int plane = 0; plane < 3 && f < frames; ++plane) {
                const int w = plane == 0 ? width : width / 2;
                const int h = plane == 0 ? height : height / 2;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        // Luma varies with position and frame so each frame differs; chroma stays
                        // flat at 128.
                        image.planes[plane][y * image.stride[plane] + x] =
                            static_cast<uint8_t>(plane == 0 ? ((x * 3 + y * 2 + f * 5) ^ (x * y)) : 128);
                    }
                }
            }
            // The last round flushes the look-ahead.
            ASSERT_EQ(vpx_codec_encode(&encoder, f < frames ? &image : nullptr, f, 1, 0, VPX_DL_GOOD_QUALITY),
                      VPX_CODEC_OK);
            vpx_codec_iter_t iterator = nullptr;
            // Drains every packet the encoder has ready after each call.
            while (const vpx_codec_cx_pkt_t* out = vpx_codec_get_cx_data(&encoder, &iterator)) {
                if (out->kind == VPX_CODEC_STATS_PKT) {
                    const uint8_t* bytes = static_cast<const uint8_t*>(out->data.twopass_stats.buf);
                    stats.insert(stats.end(), bytes, bytes + out->data.twopass_stats.sz);
                } else if (out->kind == VPX_CODEC_CX_FRAME_PKT && pass == VPX_RC_LAST_PASS) {
                    const uint8_t* bytes = static_cast<const uint8_t*>(out->data.frame.buf);
                    packets.push_back({std::vector<uint8_t>(bytes, bytes + out->data.frame.sz),
                                       (out->data.frame.flags & VPX_FRAME_IS_KEY) != 0,
                                       (out->data.frame.flags & VPX_FRAME_IS_INVISIBLE) != 0});
                }
            }
        }
        vpx_img_free(&image);
        vpx_codec_destroy(&encoder);
    }
    size_t hidden = 0;
    for (const packet& p : packets) {
        hidden += p.hidden ? 1 : 0;
    }
    // Without a hidden frame the test would prove nothing, so it stops here.
    ASSERT_GT(hidden, 0u) << "libvpx made no hidden frame; the case is not exercised";
    // The movie must start with a key frame, or the reader refuses it.
    ASSERT_TRUE(packets.front().key);

    scratch_dir dir;
    const std::string movie = dir.path("hidden.zrn");
    std::vector<movie_packet> timed;
    for (size_t i = 0; i < packets.size(); ++i) {
        // 400000 units of 100 ns are 40 ms, one frame at the default 25 per second: packet 3 sits
        // at 1200000.
        timed.push_back({static_cast<int64_t>(i) * 400000, packets[i].key, packets[i].data});
    }
    // Written at the default frame rate with no audio track, as movie_description gives it.
    ASSERT_TRUE(build_movie(movie, movie_description(width, height), timed));

    const zrn_run run = run_zrn({"decode", movie, "--video", dir.path("out.y4m")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    y4m_stream written;
    ASSERT_TRUE(parse_y4m(read_file(dir.path("out.y4m")), &written));
    // Each hidden packet writes no picture: e.g. 42 packets of which 2 are hidden must give 40
    // pictures.
    EXPECT_EQ(written.pictures.size(), packets.size() - hidden);
    reference_movie reference;
    ASSERT_TRUE(read_reference_movie(movie, &reference));
    expect_same_pictures(written.pictures, vpx_decode_packets(reference));
}

}  // namespace
