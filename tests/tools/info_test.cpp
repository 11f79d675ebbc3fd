// zrn info: the facts of the test movies, as JSON and as text, checked
// against what the build made them with and an independent reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "zrn_test_support.h"

namespace {

// The name, channel count and sample rate each audio track of a test movie is expected to report,
// in track order.
struct audio_expectation {
    const char* name;
    int channels;
    int sample_rate;
};

// The facts one test movie was built with, against which both the JSON and the text output are
// checked; an empty `audio` means the movie has no audio tracks.
struct movie_case {
    const char* movie;
    int width;
    int height;
    int rate_numerator;
    int rate_denominator;
    int packets;
    int key_frames;
    std::vector<audio_expectation> audio;
};

// Names a failing case by its movie alone, instead of gtest's byte dump of the struct.
void PrintTo(const movie_case& c, std::ostream* out)
{
    *out << c.movie;
}

// Frame rates are kept unreduced as numerator and denominator; the NTSC entry's 30 packets at
// 30000/1001 come to 1.001 s.
const movie_case movie_cases[] = {
    {"video_64x48", 64, 48, 25, 1, 50, 5, {}},
    {"video_65x49", 65, 49, 25, 1, 25, 3, {}},
    {"keyframes_only", 64, 48, 1, 1, 10, 10, {}},
    {"keyint10s", 64, 48, 1, 1, 12, 2, {}},
    {"stereo", 64, 48, 25, 1, 50, 5, {{"Audio 1", 2, 44100}}},
    {"mono", 64, 48, 25, 1, 50, 5, {{"Audio 1", 1, 22050}}},
    {"six_channel", 64, 48, 25, 1, 50, 5, {{"Audio 1", 6, 48000}}},
    {"two_audio", 64, 48, 25, 1, 50, 5, {{"Audio 1", 2, 44100}, {"Audio 2", 1, 22050}}},
    {"ntsc", 64, 48, 30000, 1001, 30, 3, {}},
};

// Seconds of 100-ns units as the shortest decimal that is exact.
std::string exact_seconds(int64_t units)
{
    char text[64];
    // Seven decimals is exactly one 100-ns unit; the trailing zeros are then cut, e.g. 10010000
    // gives "1.0010000" and then "1.001".
    snprintf(text, sizeof(text), "%.7f", static_cast<double>(units) / 1e7);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    // Whole seconds would otherwise keep a bare point: 0 gives "0.0000000", then "0.", then "0".
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

class InfoOnTestMovie : public ::testing::TestWithParam<movie_case> {};

TEST_P(InfoOnTestMovie, JsonHoldsTheMoviesFacts)
{
    const movie_case& c = GetParam();
    const std::string path = test_movie(c.movie);
    reference_movie reference;
    ASSERT_TRUE(read_reference_movie(path, &reference));
    // The JSON's frame_blob_size is expected to be the largest single packet payload in the file,
    // as read independently of zrn.
    uint32_t largest = 0;
    for (const reference_packet& packet : reference.packets) {
        largest = std::max(largest, static_cast<uint32_t>(packet.payload.size()));
    }
    // The duration is a frame period per frame; the header keeps it in
    // whole 100-ns units.
    const double duration = static_cast<double>(c.packets) * c.rate_denominator / c.rate_numerator;
    // A tolerance of 2e-7 s allows two 100-ns units, since the header keeps only whole units; for
    // example 30 * 1001 / 30000 is 1.001 s.
    EXPECT_NEAR(static_cast<double>(reference.header.duration) / 1e7, duration, 2e-7);

    // The whole expected JSON line is built field by field, in the order zrn must print it.
    std::string expected = "{\"width\": " + std::to_string(c.width) + ", \"height\": " + std::to_string(c.height) +
        ", \"frame_rate\": [" + std::to_string(c.rate_numerator) + ", " + std::to_string(c.rate_denominator) +
        "], \"duration\": " + exact_seconds(reference.header.duration) +
        ", \"frame_blob_size\": " + std::to_string(largest) + ", \"audio_tracks\": [";
    for (size_t i = 0; i < c.audio.size(); ++i) {
        // The track's data is the Ogg stream written beside the movie.
        const auto size = std::filesystem::file_size(test_movie_ogg(c.movie, static_cast<int>(i)));
        expected += std::string(i == 0 ? "" : ", ") + "{\"name\": \"" + c.audio[i].name +
            "\", \"channels\": " + std::to_string(c.audio[i].channels) +
            ", \"sample_rate\": " + std::to_string(c.audio[i].sample_rate) + ", \"data_size\": " + std::to_string(size) +
            "}";
    }
    expected += "], \"video\": {\"name\": \"Video\", \"width\": " + std::to_string(c.width) +
        ", \"height\": " + std::to_string(c.height) + ", \"packets\": " + std::to_string(c.packets) +
        ", \"key_frames\": " + std::to_string(c.key_frames) + "}, \"valid\": true}\n";

    const zrn_run run = run_zrn({"info", "--json", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Matched byte for byte, including the final newline, with nothing at all on stderr.
    EXPECT_EQ(run.out, expected);
}

TEST_P(InfoOnTestMovie, TextNamesTheSameFacts)
{
    const movie_case& c = GetParam();
    const zrn_run run = run_zrn({"info", test_movie(c.movie)});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::vector<std::string> facts = {
        "picture:          " + size,
        "frame rate:       " + std::to_string(c.rate_numerator) + "/" + std::to_string(c.rate_denominator) + " (",
        "\"Video\", " + size + ", " + std::to_string(c.packets) + " packets, " + std::to_string(c.key_frames) +
            " key frames",
    };
    for (const std::string& fact : facts) {
        EXPECT_NE(run.out.find(fact), std::string::npos) << fact << "\n" << run.out;
    }
    for (size_t i = 0; i < c.audio.size(); ++i) {
        const std::string fact = "audio track " + std::to_string(i) + " ";
        // One channel takes the singular noun, e.g. the mono movie must show "\"Audio 1\", 1
        // channel, 22050 Hz".
        const std::string details = std::string("\"") + c.audio[i].name + "\", " + std::to_string(c.audio[i].channels) +
            (c.audio[i].channels == 1 ? " channel, " : " channels, ") + std::to_string(c.audio[i].sample_rate) + " Hz";
        EXPECT_NE(run.out.find(fact), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(details), std::string::npos) << details << "\n" << run.out;
    }
    if (c.audio.empty()) {
        EXPECT_NE(run.out.find("audio tracks:     none"), std::string::npos) << run.out;
    }
}

// Each test is named after its movie, so each name must stay a valid identifier.
INSTANTIATE_TEST_SUITE_P(Movies, InfoOnTestMovie, ::testing::ValuesIn(movie_cases),
                         [](const auto& info) { return std::string(info.param.movie); });

// Track names come from the file as they are; the JSON must still parse.
TEST(InfoJson, EscapesTrackNames)
{
    const struct {
        const char* name;
        std::string stored;  // the name bytes in the file
        std::string json;
    } cases[] = {
        {"quote_and_backslash", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"control_characters", "tab\there\nbell\x07", "\"tab\\u0009here\\u000abell\\u0007\""},
        {"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {"invalid_utf8_replaced", "a\xff" "b\xc3", "\"a\\ufffdb\\ufffd\""},
        {"overlong_form_replaced", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        // A careless file may fill all 64 bytes; the name ends there.
        {"no_terminator", std::string(64, 'n'), "\"" + std::string(64, 'n') + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const fake_movie movie = write_fake_movie(dir, {});
        char name[64] = {};
        // The name field is a zeroed 64-byte buffer: shorter names end at their first zero byte,
        // while longer ones are cut at 64 bytes.
        memcpy(name, c.stored.data(), std::min<size_t>(c.stored.size(), sizeof(name)));
        // The patch writes 64 bytes at offset 4 of the video track header, overwriting the whole
        // name field of the fake movie.
        ASSERT_TRUE(zarn_writer_patch(movie.path.c_str(), movie.layout.video_track_header + 4, name, sizeof(name)));
        const zrn_run run = run_zrn({"info", "--json", movie.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\"video\": {\"name\": " + c.json + ", "), std::string::npos) << run.out;
    }
}

TEST(InfoJson, DurationIsExactSeconds)
{
    const struct {
        int64_t units;
        const char* json;
    } cases[] = {
        {0, "0"}, {20000000, "2"}, {10010000, "1.001"}, {1, "0.0000001"}, {-5000000, "-0.5"},
        {INT64_MAX, "922337203685.4775807"},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const fake_movie movie = write_fake_movie(dir, {});
        // The 8 bytes at offset 32 are written as the host stores an int64, the same field
        // FiguresAreWrittenOneWay sets as the duration.
        ASSERT_TRUE(zarn_writer_patch(movie.path.c_str(), 32, &c.units, sizeof(c.units)));
        const zrn_run run = run_zrn({"info", "--json", movie.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("\"duration\": ") + c.json + ","), std::string::npos)
            << c.units << ": " << run.out;
    }
}

// The text prints each figure one way: frame rates reduced, durations to the
// millisecond, counts with a singular noun for one.
TEST(InfoText, FiguresAreWrittenOneWay)
{
    const struct {
        const char* name;
        int32_t rate_numerator;
        int32_t rate_denominator;
        int64_t duration;
        bool with_audio;
        std::vector<std::string> lines;
    } cases[] = {
        {"rate_reduced", 12500, 1000, 10000000, false,
         {"  frame rate:       25/2 (12.500 frames per second)", "  duration:         1.000 s (00:00:01.000)",
          "  audio tracks:     none"}},
        {"milliseconds_kept", 25, 1, 37123456789, true,
         {"  frame rate:       25/1 (25.000 frames per second)", "  duration:         3712.345 s (01:01:52.345)",
          "  audio tracks:     1 audio track"}},
        {"ntsc_already_reduced", 30000, 1001, 1001000, false,
         {"  frame rate:       30000/1001 (29.970 frames per second)", "  duration:         0.100 s (00:00:00.100)"}},
        {"negative_duration", 2, 2, -15000000, false,
         {"  frame rate:       1/1 (1.000 frames per second)", "  duration:         -1.500 s (negative)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        fake_movie_setup setup;
        setup.with_audio = c.with_audio;
        const fake_movie movie = write_fake_movie(dir, setup);
        // Offsets 12 and 16 are the rate's numerator and denominator, written as raw int32 values.
        ASSERT_TRUE(zarn_writer_patch(movie.path.c_str(), 12, &c.rate_numerator, sizeof(c.rate_numerator)));
        ASSERT_TRUE(zarn_writer_patch(movie.path.c_str(), 16, &c.rate_denominator, sizeof(c.rate_denominator)));
        ASSERT_TRUE(zarn_writer_patch(movie.path.c_str(), 32, &c.duration, sizeof(c.duration)));
        const zrn_run run = run_zrn({"info", movie.path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Lines are compared whole, so the two leading spaces and the padding after each label
        // must match exactly.
        const std::vector<std::string> lines = split_lines(run.out);
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
        }
        // Three made-up packets, the first of them the only key frame.
        EXPECT_NE(run.out.find(", 3 packets, 1 key frame\n"), std::string::npos) << run.out;
    }
}

}  // namespace
