// The public interface: the library flag, the movie guard, the state of a
// freshly opened movie, and track counts and information.
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "writer/zarn_writer.h"
#include "decoder/zarn_audio_output.h"
#include "decoder/zarn_audio_samples.h"
#include "zarn.h"

using namespace engine;

namespace {

// Every test starts with the library initialised with default services. TearDown initialises again
// without checking the result, so tests that finalise leave the library ready for the tests after
// them.
class interface_test : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK); }
    void TearDown() override { zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr); }
};

// Every function behind the movie guard, called on `movie`.
struct guarded_call {
    // Shown by SCOPED_TRACE so that a failure names the call.
    const char* name;
    std::function<int32_t(zarn_decoder*)> call;
};

// The outputs are static so the captureless lambdas can point at them; their values are never
// checked. Track arguments are nullptr, so getting a guard error rather than ZARN_ERROR_NULL_TRACK
// shows the guard runs before the track is examined.
std::vector<guarded_call> guarded_calls()
{
    static bool flag;
    static double number;
    static int32_t integer;
    static zarn_frame frame;
    static uint8_t pixels[4];
    static const zarn_track_header* track;
    static zarn_audio_track_info audio_info;
    static zarn_video_track_info video_info;
    static zarn_picture_counts counts;
    return {
        {"pulse_events", [](zarn_decoder* m) { return zarn_pulse_events(m); }},
        {"get_loop", [](zarn_decoder* m) { return zarn_get_loop(m, &flag); }},
        {"set_loop", [](zarn_decoder* m) { return zarn_set_loop(m, true); }},
        {"get_time", [](zarn_decoder* m) { return zarn_get_time(m, &number); }},
        {"set_time", [](zarn_decoder* m) { return zarn_set_time(m, 1.0); }},
        {"get_duration", [](zarn_decoder* m) { return zarn_get_duration(m, &number); }},
        {"get_state", [](zarn_decoder* m) { return zarn_get_state(m, &integer); }},
        {"play", [](zarn_decoder* m) { return zarn_play(m); }},
        {"pause", [](zarn_decoder* m) { return zarn_pause(m); }},
        {"stop", [](zarn_decoder* m) { return zarn_stop(m); }},
        {"is_frame_ready", [](zarn_decoder* m) { return zarn_is_frame_ready(m, &flag); }},
        {"get_current_frame", [](zarn_decoder* m) { return zarn_get_current_frame(m, &frame); }},
        {"blit_rgba", [](zarn_decoder* m) { return zarn_blit_current_frame_rgba(m, pixels, 4); }},
        {"blit_bgra", [](zarn_decoder* m) { return zarn_blit_current_frame_bgra(m, pixels, 4); }},
        {"get_track_count", [](zarn_decoder* m) { return zarn_get_track_count(m, ZARN_TRACK_VIDEO, &integer); }},
        {"get_track", [](zarn_decoder* m) { return zarn_get_track(m, ZARN_TRACK_VIDEO, 0, &track); }},
        {"enable_track", [](zarn_decoder* m) { return zarn_enable_track(m, nullptr); }},
        {"is_track_enabled", [](zarn_decoder* m) { return zarn_is_track_enabled(m, nullptr, &flag); }},
        {"get_audio_track_info", [](zarn_decoder* m) { return zarn_get_audio_track_info(m, nullptr, &audio_info); }},
        {"get_video_track_info", [](zarn_decoder* m) { return zarn_get_video_track_info(m, nullptr, &video_info); }},
        {"set_frame_callback", [](zarn_decoder* m) { return zarn_set_frame_callback(m, nullptr, nullptr); }},
        {"set_volume", [](zarn_decoder* m) { return zarn_set_volume(m, 50); }},
        {"get_volume", [](zarn_decoder* m) { return zarn_get_volume(m, &integer); }},
        {"set_display_latency", [](zarn_decoder* m) { return zarn_set_display_latency(m, 0.01); }},
        {"get_picture_counts", [](zarn_decoder* m) { return zarn_get_picture_counts(m, &counts); }},
        {"get_damage", [](zarn_decoder* m) { return zarn_get_damage(m, &flag, &number); }},
        {"get_sound_failure", [](zarn_decoder* m) { return zarn_get_sound_failure(m, &integer); }},
    };
}

TEST_F(interface_test, movie_guard_tests_library_then_handle_then_readiness)
{
    // A record that never finished creation: nothing behind it may be used.
    zarn_decoder not_ready{};
    // The order of expectations fixes the order of checks. Finalised, both the unfinished record
    // and nullptr give NOT_INITIALISED, so the library is checked first; initialised, nullptr
    // gives NULL_MOVIE and the record MOVIE_NOT_READY, so the handle comes before readiness.
    for (const guarded_call& call : guarded_calls()) {
        SCOPED_TRACE(call.name);
        // Finalising for each call in turn, then initialising again at the end of the iteration,
        // leaves the library ready for the next call and for TearDown.
        zarn_finalise();
        EXPECT_EQ(call.call(&not_ready), ZARN_ERROR_NOT_INITIALISED);
        EXPECT_EQ(call.call(nullptr), ZARN_ERROR_NOT_INITIALISED);
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
        EXPECT_EQ(call.call(nullptr), ZARN_ERROR_NULL_MOVIE);
        EXPECT_EQ(call.call(&not_ready), ZARN_ERROR_MOVIE_NOT_READY);
    }
}

TEST_F(interface_test, initialise_accepts_only_its_own_version)
{
    int32_t state = 0;
    // One below, one above and zero are each tried both while initialised and while finalised.
    for (int32_t version : {ZARN_INTERFACE_VERSION - 1, ZARN_INTERFACE_VERSION + 1, 0}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(zarn_initialise(version, nullptr, nullptr), ZARN_ERROR_BAD_VERSION);
        // A null movie gets NULL_MOVIE only past the library check, so this shows the refused
        // version did not finalise the library; NOT_INITIALISED below shows it did not initialise
        // it either.
        EXPECT_EQ(zarn_get_state(nullptr, &state), ZARN_ERROR_NULL_MOVIE) << "still initialised";
        zarn_finalise();
        EXPECT_EQ(zarn_initialise(version, nullptr, nullptr), ZARN_ERROR_BAD_VERSION);
        EXPECT_EQ(zarn_get_state(nullptr, &state), ZARN_ERROR_NOT_INITIALISED) << "still uninitialised";
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    }
}

TEST_F(interface_test, open_before_initialise_leaves_the_handle_untouched)
{
    zarn_finalise();
    // An arbitrary non-null value that the refused open must not overwrite.
    zarn_decoder* movie = reinterpret_cast<zarn_decoder*>(0x1234);
    EXPECT_EQ(zarn_open(test_movie("video_64x48.zrn").c_str(), &movie, nullptr, nullptr),
              ZARN_ERROR_NOT_INITIALISED);
    EXPECT_EQ(movie, reinterpret_cast<zarn_decoder*>(0x1234));
}

TEST_F(interface_test, close_works_after_finalise)
{
    zarn_decoder* movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // Finalises with a movie open and playing: guarded calls are refused from then on, yet close
    // must still release the movie and return ZARN_OK.
    zarn_finalise();
    int32_t state = 0;
    EXPECT_EQ(zarn_get_state(movie, &state), ZARN_ERROR_NOT_INITIALISED);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(interface_test, a_new_movie_is_stopped_at_zero_with_a_frame_waiting)
{
    // A video-only movie and one with audio, both expected to open to the same starting state.
    for (const char* name : {"video_64x48.zrn", "stereo.zrn"}) {
        SCOPED_TRACE(name);
        zarn_decoder* movie = open_movie(test_movie(name));
        ASSERT_NE(movie, nullptr);
        int32_t state = 0;
        double time = -1.0;
        bool ready = false;
        bool loop = true;
        EXPECT_EQ(zarn_get_state(movie, &state), ZARN_OK);
        EXPECT_EQ(zarn_get_time(movie, &time), ZARN_OK);
        EXPECT_EQ(zarn_is_frame_ready(movie, &ready), ZARN_OK);
        EXPECT_EQ(zarn_get_loop(movie, &loop), ZARN_OK);
        EXPECT_EQ(state, ZARN_STATE_STOPPED);
        EXPECT_EQ(time, 0.0);
        EXPECT_TRUE(ready);
        EXPECT_FALSE(loop);
        // Its sound device (the tests' null device) opened; nothing played yet.
        int32_t sound_failure = -1;
        // Each count starts at -1, so a zero sum shows the call wrote them.
        zarn_picture_counts counts{-1, -1, -1};
        EXPECT_EQ(zarn_get_sound_failure(movie, &sound_failure), ZARN_OK);
        EXPECT_EQ(sound_failure, ZARN_OK);
        EXPECT_EQ(zarn_get_picture_counts(movie, &counts), ZARN_OK);
        EXPECT_EQ(counts.shown + counts.dropped + counts.skipped, 0);
        // The waiting frame is the movie's first picture.
        const std::vector<picture> pictures = decode_pictures(read_records(test_movie(name)));
        EXPECT_TRUE(take_picture(movie) == pictures.at(0));
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
    }
}

TEST_F(interface_test, track_counts_and_information_come_from_the_headers)
{
    struct audio_expectation {
        const char* name;
        int32_t channels;
        int32_t sample_rate;
    };
    struct movie_case {
        const char* movie;
        float frame_rate;
        double duration;
        int32_t width;
        int32_t height;
        std::vector<audio_expectation> audio;
    };
    // The NTSC duration is 30 frames of 1001/30000 s: 30 * 1001 is 30030 in integers, and dividing
    // by 30000.0 gives 1.001 s; 29.97003 is 30000/1001 rounded.
    const movie_case cases[] = {
        {"video_64x48.zrn", 25.0f, 2.0, 64, 48, {}},
        {"video_65x49.zrn", 25.0f, 1.0, 65, 49, {}},
        {"ntsc.zrn", 29.97003f, 30 * 1001 / 30000.0, 64, 48, {}},
        {"mono.zrn", 25.0f, 2.0, 64, 48, {{"Audio 1", 1, 22050}}},
        {"two_audio.zrn", 25.0f, 2.0, 64, 48, {{"Audio 1", 2, 44100}, {"Audio 2", 1, 22050}}},
    };
    for (const movie_case& c : cases) {
        SCOPED_TRACE(c.movie);
        zarn_decoder* movie = open_movie(test_movie(c.movie));
        ASSERT_NE(movie, nullptr);

        int32_t count = -1;
        EXPECT_EQ(zarn_get_track_count(movie, ZARN_TRACK_VIDEO, &count), ZARN_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(zarn_get_track_count(movie, ZARN_TRACK_AUDIO, &count), ZARN_OK);
        EXPECT_EQ(count, static_cast<int32_t>(c.audio.size()));
        // Captions and the unknown types 0 and 5 count as zero tracks with ZARN_OK rather than an
        // error, unlike zarn_get_track in the next test.
        for (int32_t type : {ZARN_TRACK_CAPTION, 0, 5}) {
            count = -1;
            EXPECT_EQ(zarn_get_track_count(movie, type, &count), ZARN_OK);
            EXPECT_EQ(count, 0) << "type " << type;
        }

        double duration = 0.0;
        EXPECT_EQ(zarn_get_duration(movie, &duration), ZARN_OK);
        EXPECT_NEAR(duration, c.duration, 1e-6);

        const zarn_track_header* track = nullptr;
        ASSERT_EQ(zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track), ZARN_OK);
        ASSERT_NE(track, nullptr);
        zarn_video_track_info video{};
        EXPECT_EQ(zarn_get_video_track_info(movie, track, &video), ZARN_OK);
        EXPECT_STREQ(video.name, "Video");
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        EXPECT_FLOAT_EQ(video.frame_rate, c.frame_rate);
        // The video track starts enabled, and enabling it again still succeeds.
        bool enabled = false;
        EXPECT_EQ(zarn_is_track_enabled(movie, track, &enabled), ZARN_OK);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(zarn_enable_track(movie, track), ZARN_OK);

        // Index i must give the i-th expected track, so audio tracks come back in the order listed
        // for the movie.
        for (size_t i = 0; i < c.audio.size(); ++i) {
            ASSERT_EQ(zarn_get_track(movie, ZARN_TRACK_AUDIO, static_cast<int32_t>(i), &track), ZARN_OK);
            zarn_audio_track_info audio{};
            EXPECT_EQ(zarn_get_audio_track_info(movie, track, &audio), ZARN_OK);
            EXPECT_STREQ(audio.name, c.audio[i].name);
            EXPECT_EQ(audio.channels, c.audio[i].channels);
            EXPECT_EQ(audio.sample_rate, c.audio[i].sample_rate);
        }
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
    }
}

TEST_F(interface_test, get_track_refuses_captions_and_indexes_out_of_range)
{
    zarn_decoder* movie = open_movie(test_movie("mono.zrn"));
    ASSERT_NE(movie, nullptr);
    // An arbitrary non-null value; every case, the accepted ones too, must leave the output
    // pointer unchanged.
    const zarn_track_header* const untouched = reinterpret_cast<const zarn_track_header*>(0x99);
    struct track_case {
        int32_t type;
        int32_t index;
        int32_t expected;
    };
    // Captions are refused outright, video has only index 0 and mono.zrn has one audio track; the
    // unknown types 5 and 0 return ZARN_OK yet give no track.
    const track_case cases[] = {
        {ZARN_TRACK_CAPTION, 0, ZARN_ERROR_UNSUPPORTED_TRACK_TYPE},
        {ZARN_TRACK_VIDEO, 1, ZARN_ERROR_BAD_TRACK_INDEX},
        {ZARN_TRACK_VIDEO, -1, ZARN_ERROR_BAD_TRACK_INDEX},
        {ZARN_TRACK_AUDIO, 1, ZARN_ERROR_BAD_TRACK_INDEX},
        {ZARN_TRACK_AUDIO, -1, ZARN_ERROR_BAD_TRACK_INDEX},
        {5, 0, ZARN_OK},
        {0, 0, ZARN_OK},
    };
    for (const track_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " index " << c.index);
        const zarn_track_header* track = untouched;
        EXPECT_EQ(zarn_get_track(movie, c.type, c.index, &track), c.expected);
        EXPECT_EQ(track, untouched);
    }

    bool flag = false;
    zarn_audio_track_info audio{};
    zarn_video_track_info video{};
    // Once the movie itself is valid, each track call refuses a null track with its own code.
    EXPECT_EQ(zarn_enable_track(movie, nullptr), ZARN_ERROR_NULL_TRACK);
    EXPECT_EQ(zarn_is_track_enabled(movie, nullptr, &flag), ZARN_ERROR_NULL_TRACK);
    EXPECT_EQ(zarn_get_audio_track_info(movie, nullptr, &audio), ZARN_ERROR_NULL_TRACK);
    EXPECT_EQ(zarn_get_video_track_info(movie, nullptr, &video), ZARN_ERROR_NULL_TRACK);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);

    // A video-only movie has no audio track, so audio index 0 is already out of range.
    movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    const zarn_track_header* track = untouched;
    EXPECT_EQ(zarn_get_track(movie, ZARN_TRACK_AUDIO, 0, &track), ZARN_ERROR_BAD_TRACK_INDEX);
    EXPECT_EQ(track, untouched);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(interface_test, duration_is_the_header_count_of_100ns_units)
{
    const std::string path = scratch_copy("video_64x48.zrn", "duration.zrn");
    // 123456789 units must read as 12.3456789 s, that is, divided by 10,000,000.
    const int64_t duration = 123456789;
    // Overwrites only the duration field of the scratch copy's file header, found by its offset in
    // zarn_header.
    ASSERT_TRUE(zarn_writer_patch(path.c_str(), offsetof(zarn_header, duration), &duration, sizeof(duration)));
    zarn_decoder* movie = open_movie(path);
    ASSERT_NE(movie, nullptr);
    double seconds = 0.0;
    EXPECT_EQ(zarn_get_duration(movie, &seconds), ZARN_OK);
    EXPECT_DOUBLE_EQ(seconds, 12.3456789);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(interface_test, a_name_filling_all_64_bytes_is_cut_to_63_and_terminated)
{
    const std::string path = scratch_copy("video_64x48.zrn", "long_name.zrn");
    const movie_records records = read_records(path);
    char name[64];
    // All 64 bytes of the name field become 'N', so the field holds no terminator.
    memset(name, 'N', sizeof(name));
    // The field's file position is the stored position of the video track header plus the name's
    // offset within that header.
    ASSERT_TRUE(zarn_writer_patch(path.c_str(), records.video_header_position + offsetof(zarn_track_header, name),
                                  name, sizeof(name)));
    zarn_decoder* movie = open_movie(path);
    ASSERT_NE(movie, nullptr);
    const zarn_track_header* track = nullptr;
    ASSERT_EQ(zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track), ZARN_OK);
    zarn_video_track_info info;
    // Filled with a nonzero byte, so a terminator in name can only have been written by the call.
    memset(&info, 0x7F, sizeof(info));
    EXPECT_EQ(zarn_get_video_track_info(movie, track, &info), ZARN_OK);
    EXPECT_EQ(std::string(info.name), std::string(63, 'N'));
    // Width still reads 64, so the fields after the name are unaffected by the long name.
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

}  // namespace

namespace {

// Replaces any existing file with exactly these bytes.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    // Reads the whole file through stream-buffer iterators, so no byte is skipped as whitespace.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(interface_test, open_failure_tells_the_inner_cause_behind_the_one_open_code)
{
    const std::vector<uint8_t> good = read_bytes(test_movie("video_64x48.zrn"));
    // The good file must hold more than a header before its prefix and header are copied and
    // edited.
    ASSERT_GT(good.size(), sizeof(zarn_header));
    // A 4096-byte filler pattern, used as a file that is not a movie.
    std::vector<uint8_t> foreign(4096);
    for (size_t i = 0; i < foreign.size(); ++i) {
        foreign[i] = static_cast<uint8_t>(i * 37);
    }
    std::vector<uint8_t> unfinished = good;
    zarn_header header{};
    memcpy(&header, unfinished.data(), sizeof(header));
    // Zeroing frame_blob_size in the header of an otherwise good copy is expected to be reported
    // as partially encoded.
    header.frame_blob_size = 0;
    memcpy(unfinished.data(), &header, sizeof(header));

    // In these cases a failing open returns one of two codes, while zarn_get_open_failure tells
    // the causes apart; only an overlong path gives the same code for both.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: the file does not exist
        int32_t open_code;
        int32_t cause;
    } cases[] = {
        {"no such file", {}, ZARN_DECODER_ERROR_PREPARE_THREAD, ZARN_DECODER_ERROR_CREATE_INPUT_FILE},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 40),
         ZARN_DECODER_ERROR_PREPARE_THREAD, ZARN_DECODER_ERROR_READ_HEADER},
        {"not a movie", foreign, ZARN_DECODER_ERROR_PREPARE_THREAD, ZARN_DECODER_ERROR_HEADER_MAGIC},
        {"only partially encoded", unfinished, ZARN_DECODER_ERROR_PREPARE_THREAD,
         ZARN_DECODER_ERROR_PARTIALLY_ENCODED},
        {"path too long", {}, ZARN_DECODER_ERROR_PATH_TOO_LONG, ZARN_DECODER_ERROR_PATH_TOO_LONG},
        {"a movie", good, ZARN_OK, ZARN_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name comes from the case's index, so each case has its own scratch file.
        std::string path = scratch_path(std::string("cause-") + std::to_string(&c - cases) + ".zrn");
        // The long-path case swaps in a 301-character path; cases with no bytes write nothing, so
        // their path names no file.
        if (c.open_code == ZARN_DECODER_ERROR_PATH_TOO_LONG) {
            path = "/" + std::string(300, 'x');
        } else if (!c.bytes.empty()) {
            write_bytes(path, c.bytes);
        }
        zarn_decoder* movie = nullptr;
        EXPECT_EQ(zarn_open(path.c_str(), &movie, nullptr, nullptr), c.open_code);
        // Seeded so the check shows the call wrote a cause; the successful open must leave ZARN_OK
        // there.
        int32_t cause = 12345;
        EXPECT_EQ(zarn_get_open_failure(&cause), ZARN_OK);
        EXPECT_EQ(cause, c.cause);
        // Only the successful open leaves a movie to close.
        if (movie != nullptr) {
            zarn_close(movie);
        }
    }
    // Once finalised, the refused open still records NOT_INITIALISED as its cause, and
    // zarn_get_open_failure answers without an initialised library.
    zarn_finalise();
    zarn_decoder* movie = nullptr;
    EXPECT_EQ(zarn_open(test_movie("video_64x48.zrn").c_str(), &movie, nullptr, nullptr), ZARN_ERROR_NOT_INITIALISED);
    int32_t cause = 0;
    EXPECT_EQ(zarn_get_open_failure(&cause), ZARN_OK);
    EXPECT_EQ(cause, ZARN_ERROR_NOT_INITIALISED);
}

namespace {

// Counts the engine's frame calls; the counters are atomic because the test reads them while the
// movie plays.
struct frame_counter {
    std::atomic<int> calls{0};
    std::atomic<int> calls_with_frame_waiting{0};
    zarn_decoder* movie = nullptr;
    static void callback(void* user_data)
    {
        frame_counter* counter = static_cast<frame_counter*>(user_data);
        bool ready = false;
        // Asks from inside the callback whether a frame is waiting; the call's result is not
        // checked, and ready stays false if nothing is written.
        zarn_is_frame_ready(counter->movie, &ready);
        counter->calls_with_frame_waiting += ready ? 1 : 0;
        ++counter->calls;
    }
};

}  // namespace

TEST_F(interface_test, frame_callback_is_told_each_publication_until_replaced)
{
    zarn_decoder* movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    frame_counter counter;
    counter.movie = movie;
    ASSERT_EQ(zarn_set_frame_callback(movie, frame_counter::callback, &counter), ZARN_OK);
    EXPECT_EQ(counter.calls, 0) << "the frame left by the open was published before";

    // Each seek publishes the frame of its time.
    ASSERT_EQ(zarn_set_time(movie, 0.5), ZARN_OK);
    // The count is expected to have risen by the time set_time returns, so seeks notify before
    // returning.
    EXPECT_EQ(counter.calls, 1);
    ASSERT_EQ(zarn_set_time(movie, 0.2), ZARN_OK);
    EXPECT_EQ(counter.calls, 2);
    // Both seeks found the frame already waiting when the callback ran, so a frame is published
    // before it is announced.
    EXPECT_EQ(counter.calls_with_frame_waiting, 2) << "told before the frame was waiting";

    // Playing publishes frame after frame.
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // Waits for three more calls beyond the two seeks, which playing must supply within five
    // seconds.
    EXPECT_TRUE(wait_until([&] { return counter.calls >= 5; }, 5.0)) << counter.calls;
    ASSERT_EQ(zarn_pause(movie), ZARN_OK);

    // Clearing the callback with nullptr stops the calls: the seek after it must leave the count
    // where it was.
    ASSERT_EQ(zarn_set_frame_callback(movie, nullptr, nullptr), ZARN_OK);
    const int before = counter.calls;
    ASSERT_EQ(zarn_set_time(movie, 0.0), ZARN_OK);
    EXPECT_EQ(counter.calls, before);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(interface_test, volume_starts_full_and_refuses_percentages_outside_0_to_100)
{
    zarn_decoder* movie = open_movie(test_movie("stereo.zrn"));
    ASSERT_NE(movie, nullptr);
    int32_t volume = -1;
    EXPECT_EQ(zarn_get_volume(movie, &volume), ZARN_OK);
    // A new movie starts at full volume, 100.
    EXPECT_EQ(volume, 100);
    // The refused -1 and 101 must keep the earlier 55; both bounds, 0 and 100, are accepted.
    const struct {
        int32_t percent;
        int32_t result;
        int32_t volume_after;
    } cases[] = {
        {0, ZARN_OK, 0}, {55, ZARN_OK, 55}, {-1, ZARN_ERROR_BAD_VOLUME, 55},
        {101, ZARN_ERROR_BAD_VOLUME, 55}, {100, ZARN_OK, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(zarn_set_volume(movie, c.percent), c.result);
        EXPECT_EQ(zarn_get_volume(movie, &volume), ZARN_OK);
        EXPECT_EQ(volume, c.volume_after);
    }
    // Playing at a lowered volume goes on as before.
    ASSERT_EQ(zarn_set_volume(movie, 30), ZARN_OK);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // The clock must pass 0.2 s within five seconds, so lowering the volume does not hold playback
    // back.
    EXPECT_TRUE(wait_until([&] {
        double time = 0.0;
        zarn_get_time(movie, &time);
        return time > 0.2;
    }, 5.0));
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(interface_test, display_latency_takes_0_to_half_a_second)
{
    zarn_decoder* movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    // Both ends, 0 and 0.5, are accepted; values just outside either end, and NaN, are refused.
    // NaN compares false with every bound, so it needs its own case.
    const struct {
        double seconds;
        int32_t result;
    } cases[] = {
        {0.0, ZARN_OK}, {0.012, ZARN_OK}, {0.5, ZARN_OK}, {-0.001, ZARN_ERROR_BAD_DISPLAY_LATENCY},
        {0.501, ZARN_ERROR_BAD_DISPLAY_LATENCY}, {std::nan(""), ZARN_ERROR_BAD_DISPLAY_LATENCY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(zarn_set_display_latency(movie, c.seconds), c.result);
    }
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST(render_volume, scales_each_16_bit_sample_toward_zero)
{
    // The expected values match the input times percent / 100, cut toward zero. At 50, 32767 gives
    // 16383 (from 16383.5), -32768 gives -16384, and 3 and -3 give 1 and -1; at 10, 9 and -9 give
    // 0.
    const struct {
        int32_t percent;
        int16_t in[4];
        int16_t out[4];
    } cases[] = {
        {100, {32767, -32768, 1, -1}, {32767, -32768, 1, -1}},
        {50, {32767, -32768, 3, -3}, {16383, -16384, 1, -1}},
        {10, {1000, -1000, 9, -9}, {100, -100, 0, 0}},
        {0, {32767, -32768, 5, -5}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        // A 3-channel block: little-endian samples as the render takes
        // them, and 4 bytes past the last whole frame, which stay as they are.
        uint8_t block[ZARN_AUDIO_BLOCK_SIZE] = {};
        // Each sample goes low byte first into the first eight bytes; the rest of the block stays
        // zero apart from the tail.
        for (int i = 0; i < 4; ++i) {
            const auto sample = static_cast<uint16_t>(c.in[i]);
            block[2 * i] = static_cast<uint8_t>(sample & 0xFF);
            block[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        memset(block + ZARN_AUDIO_BLOCK_SIZE - 4, 0xAB, 4);
        // With 3 channels, the four samples lie in the first two frames: samples 0 to 2 in the
        // first, sample 3 in the second.
        zarn_audio_samples_scale_block(block, 3, c.percent);
        for (int i = 0; i < 4; ++i) {
            // Puts each little-endian pair back together and reads the 16 bits as signed.
            const auto sample = static_cast<int16_t>(static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)));
            EXPECT_EQ(sample, c.out[i]) << "sample " << i;
        }
        for (int i = ZARN_AUDIO_BLOCK_SIZE - 4; i < ZARN_AUDIO_BLOCK_SIZE; ++i) {
            EXPECT_EQ(block[i], 0xAB);
        }
    }
}
