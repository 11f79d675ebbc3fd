// The zrn command line: exit statuses, the one error line for a broken
// movie, usage errors and the help of every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "writer/zarn_writer.h"
#include "zrn_test_support.h"

// The process environment, copied by SoundLibraryComplaintsOnlyOnRequest so the child gets
// everything but ALSA_CONFIG_PATH, which that test then sets itself.
extern char** environ;

namespace {

// Checks the failure report: the given status, and on standard error exactly
// one line, "zrn: FILE: ..." naming the reason (the codec's own lines only
// show with -v).
void expect_error_line(const zrn_run& run, int status, const std::string& file, const std::string& reason)
{
    EXPECT_EQ(run.status, status) << run.err;
    const std::vector<std::string> lines = split_lines(run.err);
    // ASSERT returns from this helper only, so with more or fewer lines the prefix and reason
    // checks are skipped while the caller goes on.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind from position 0 is a starts-with test: the line must begin with "zrn: ", the file and
    // ": "; the reason may sit anywhere after.
    EXPECT_EQ(lines.back().rfind("zrn: " + file + ": ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(reason), std::string::npos) << lines.back();
}

// One broken-input case: its name becomes the test name, make builds the file in the test's own
// folder, and reason must appear in the error line.
struct broken_case {
    const char* name;
    // Makes the file in `dir` and returns its path.
    std::function<std::string(const scratch_dir& dir)> make;
    const char* reason;
};

// googletest prints a parameter through PrintTo, found in this namespace, so failures name the
// case rather than dumping the struct.
void PrintTo(const broken_case& c, std::ostream* out)
{
    *out << c.name;
}

// Writes a fake movie from setup, then lets patch damage the file with the movie's layout at hand,
// and returns the file's path; with no patch the setup alone makes the damage.
std::string patched(const scratch_dir& dir, const fake_movie_setup& setup,
                    std::function<void(const fake_movie&)> patch = nullptr)
{
    const fake_movie movie = write_fake_movie(dir, setup);
    if (patch) {
        patch(movie);
    }
    return movie.path;
}

// Several cases share a reason, so each checks that a different kind of damage reaches the same
// message.
const broken_case broken_cases[] = {
    {"missing_file", [](const scratch_dir& dir) { return dir.path("missing.zrn"); },
     "can't open the file (No such file or directory)"},
    {"directory", [](const scratch_dir& dir) { return dir.root; }, "is a directory"},
    {"empty_file",
     [](const scratch_dir& dir) {
         write_file(dir.path("empty.zrn"), "");
         return dir.path("empty.zrn");
     },
     "too short to be a Zarn movie"},
    {"text_file",
     [](const scratch_dir& dir) {
         write_file(dir.path("notes.zrn"), std::string(200, 'x'));
         return dir.path("notes.zrn");
     },
     "not a Zarn movie"},
    {"second_magic_word_wrong",
     [](const scratch_dir& dir) {
         // Overwrites the four bytes from offset 4, leaving the first four as written.
         return patched(dir, {}, [](const fake_movie& m) { zarn_writer_patch(m.path.c_str(), 4, "ZARX", 4); });
     },
     "not a Zarn movie"},
    {"partially_encoded",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.frame_blob_zero = true;
         return patched(dir, setup);
     },
     "only partially encoded"},
    {"cut_in_movie_header",
     [](const scratch_dir& dir) {
         // A 40-byte file draws the same message as an empty one.
         return patched(dir, {}, [](const fake_movie& m) { zarn_writer_truncate(m.path.c_str(), 40); });
     },
     "too short to be a Zarn movie"},
    {"cut_in_audio_track_header",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.with_audio = true;
         return patched(dir, setup, [](const fake_movie& m) {
             // Cuts the file 50 bytes into the first audio track header.
             zarn_writer_truncate(m.path.c_str(), m.layout.audio_track_headers[0] + 50);
         });
     },
     // The file cannot hold the headers its count announces.
     "track counts are out of range for the file"},
    {"cut_in_audio_data",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.with_audio = true;
         return patched(dir, setup, [](const fake_movie& m) {
             // Keeps the headers whole and cuts 100 bytes into the first audio track's data.
             zarn_writer_truncate(m.path.c_str(), m.layout.audio_track_data[0] + 100);
         });
     },
     "cut short"},
    {"cut_in_video_track_header",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.with_audio = true;  // so the cut file is still larger than frame_blob_size
         return patched(dir, setup, [](const fake_movie& m) {
             zarn_writer_truncate(m.path.c_str(), m.layout.video_track_header + 10);
         });
     },
     "video track header is cut short"},
    {"cut_in_packets",
     [](const scratch_dir& dir) {
         return patched(dir, {}, [](const fake_movie& m) {
             // Cuts 50 bytes past where the second packet's header starts; the reader must call
             // this an early end of the stream.
             zarn_writer_truncate(m.path.c_str(), m.layout.packet_headers[1] + 50);
         });
     },
     "video stream is cut short before its end"},
    {"no_end_of_stream_header",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         // A stream that simply stops, with no end record, is reported as the cut file is.
         setup.end_of_stream = false;
         return patched(dir, setup);
     },
     "video stream is cut short before its end"},
    {"first_packet_not_a_key_frame",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.first_packet_key = false;
         return patched(dir, setup);
     },
     "does not start with a key frame"},
    {"packet_larger_than_frame_blob_size",
     [](const scratch_dir& dir) {
         fake_movie_setup setup;
         setup.frame_blob_too_small = true;
         return patched(dir, setup);
     },
     "larger than the movie's header allows"},
    {"video_track_size_differs",
     [](const scratch_dir& dir) {
         return patched(dir, {}, [](const fake_movie& m) {
             const int32_t width = 32;
             // Writes a width of 32 at offset 68 of the video track header, which the reason says
             // must then differ from the movie header's.
             zarn_writer_patch(m.path.c_str(), m.layout.video_track_header + 68, &width, sizeof(width));
         });
     },
     "differs from the movie's"},
    {"negative_audio_track_count",
     [](const scratch_dir& dir) {
         return patched(dir, {}, [](const fake_movie& m) {
             const int32_t count = -1;
             // Writes -1 into the four bytes at offset 40 of the file, which the case names the
             // audio track count.
             zarn_writer_patch(m.path.c_str(), 40, &count, sizeof(count));
         });
     },
     "track counts are out of range for the file"},
};

class BrokenMovie : public ::testing::TestWithParam<broken_case> {};

TEST_P(BrokenMovie, InfoAndDecodeReportOneErrorLine)
{
    scratch_dir dir;
    // Each test instance gets a fresh folder and a freshly made file.
    const std::string path = GetParam().make(dir);
    // All three commands must fail with status 1, exactly one error line naming the input and
    // nothing on standard output, the JSON form included.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", path}, std::vector<std::string>{"info", "--json", path},
          std::vector<std::string>{"decode", path, "--video", "/dev/null"}}) {
        // args[1] is the path or --json, which tells the two info runs apart in a failure.
        SCOPED_TRACE(args[0] + " " + args[1]);
        const zrn_run run = run_zrn(args);
        expect_error_line(run, 1, path, GetParam().reason);
        EXPECT_EQ(run.out, "");
    }
}

// The case names become the test names, so they must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenMovie, ::testing::ValuesIn(broken_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What only decoding finds: payloads that are not what the headers promise.
TEST(DecodeFailure, PayloadsThatDoNotDecodeEndInTheErrorLine)
{
    scratch_dir dir;
    fake_movie_setup setup;
    setup.with_audio = true;
    const fake_movie movie = write_fake_movie(dir, setup);

    // Info reads headers only and must pass; decoding each stream must then fail on its payload,
    // video and audio separately.
    const zrn_run info = run_zrn({"info", movie.path});
    EXPECT_EQ(info.status, 0) << info.err;

    expect_error_line(run_zrn({"decode", movie.path, "--video", "/dev/null"}), 1, movie.path,
                      "not a valid VP8 frame");
    expect_error_line(run_zrn({"decode", movie.path, "--audio", "/dev/null"}), 1, movie.path,
                      "audio track 0: the sound data is not a valid Ogg Vorbis stream");
}

TEST(DecodeFailure, UnwritableOutputNamesTheOutput)
{
    const std::string movie = test_movie("stereo");
    // A folder that does not exist makes opening the output fail; the error line must name the
    // output path, not the movie.
    const std::string out = "/nonexistent-folder/out.y4m";
    // An empty reason matches any text, so only the status, the single line and the output's
    // prefix are checked here.
    expect_error_line(run_zrn({"decode", movie, "--video", out}), 1, out, "");
    const std::string wav = "/nonexistent-folder/out.wav";
    expect_error_line(run_zrn({"decode", movie, "--audio", wav}), 1, wav, "");
}

// One wrong command line; message must occur in the first line of standard error.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the first line
};

void PrintTo(const usage_case& c, std::ostream* out)
{
    *out << c.name;
}

// Each must exit 2 on its arguments alone; a.zrn and the outputs are never made.
const usage_case usage_cases[] = {
    {"no_command", {}, "no command given"},
    {"unknown_command", {"play-it"}, "unknown command 'play-it'"},
    {"info_without_file", {"info"}, "no movie given"},
    {"info_with_two_files", {"info", "a.zrn", "b.zrn"}, "unexpected argument 'b.zrn'"},
    {"info_unknown_option", {"info", "--yaml", "a.zrn"}, "unknown option '--yaml'"},
    {"info_flag_with_value", {"info", "--json=yes", "a.zrn"}, "takes no value"},
    {"decode_without_file", {"decode", "--video", "out.y4m"}, "no movie given"},
    {"decode_without_output", {"decode", "a.zrn"}, "nothing to do"},
    {"decode_option_without_value", {"decode", "a.zrn", "--video"}, "needs a value"},
    {"decode_option_twice", {"decode", "a.zrn", "--video", "a.y4m", "--video", "b.y4m"}, "given twice"},
    {"decode_track_not_a_number", {"decode", "a.zrn", "--audio", "a.wav", "--audio-track", "one"}, "--audio-track"},
    {"decode_negative_track", {"decode", "a.zrn", "--audio", "a.wav", "--audio-track", "-1"}, "--audio-track"},
    {"decode_track_without_audio", {"decode", "a.zrn", "--video", "a.y4m", "--audio-track", "0"}, "needs --audio"},
    {"decode_both_to_standard_output", {"decode", "a.zrn", "--video", "-", "--audio", "-"}, "standard output"},
    // Times beyond what 64-bit counts of 100 ns hold, or no number at all.
    {"play_start_out_of_range", {"play", "a.zrn", "--start", "1e300"}, "--start wants seconds"},
    {"play_start_infinite", {"play", "a.zrn", "--start", "inf"}, "--start wants seconds"},
    {"play_start_negative", {"play", "a.zrn", "--start", "-1"}, "--start wants seconds"},
    {"play_track_not_a_number", {"play", "a.zrn", "--audio-track", "first"}, "--audio-track"},
    {"play_negative_track", {"play", "a.zrn", "--audio-track", "-1"}, "--audio-track"},
};

class UsageError : public ::testing::TestWithParam<usage_case> {};

TEST_P(UsageError, ExitsWithTwoAndAUsageLine)
{
    const zrn_run run = run_zrn(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = split_lines(run.err);
    // At least the message line and a usage line; checking the size first keeps lines[0] in range.
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
    // The usage text may follow on any later line.
    EXPECT_NE(run.err.find("usage: zrn "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A start beyond the movie's end is refused before anything plays: it once
// showed the last picture at "27:46:39 / 00:00:01" and exited 0.
TEST(PlayStart, BeyondTheEndIsAUsageError)
{
    // 99999 seconds lies far past this movie's end; status 2 marks it as a usage error rather than
    // an error in the movie.
    const zrn_run run = run_zrn({"play", test_movie("video_64x48"), "--start", "99999"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--start 99999 lies beyond the movie's end"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: zrn play"), std::string::npos) << run.err;
}

// A track the movie lacks is a fault of the movie named, alike in every
// command that takes --audio-track: exit 1 and one reason line.
TEST(MissingAudioTrack, FailsAlikeInDecodeAndExtract)
{
    // Both commands that take --audio-track must report the same way.
    for (const char* command : {"decode", "extract"}) {
        const std::string out = std::string("/dev/null");
        // The stereo movie has one audio track, so track 1 is absent; the message counts the
        // tracks in the singular.
        const zrn_run run = run_zrn({command, test_movie("stereo"), "--audio", out, "--audio-track", "1"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("has no audio track 1 (it has 1 track)"), std::string::npos) << run.err;
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        // Without --audio-track the default track 0 is asked for, absent from a movie with no
        // audio; here the count is plural.
        const zrn_run silent = run_zrn({command, test_movie("video_64x48"), "--audio", out});
        EXPECT_EQ(silent.status, 1) << command;
        EXPECT_NE(silent.err.find("has no audio track 0 (it has 0 tracks)"), std::string::npos) << silent.err;
    }
}

// Standard output carries the command's result only, quiet or verbose; the
// codec's own lines go to standard error, and only with -v or --verbose.
TEST(Verbose, CodecLinesOnlyOnRequestAndOnStandardError)
{
    scratch_dir dir;
    const std::string broken = dir.path("notes.zrn");
    write_file(broken, std::string(200, 'x'));
    const std::string movie = test_movie("video_64x48");
    // The one playable line check prints for the good movie, before the broken one fails and sets
    // status 1.
    const std::string playable = movie + ": playable (50 video packets, 50 pictures, 0 audio tracks)\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        bool codec_lines;
    } cases[] = {
        {"quiet_failure", {"info", broken}, 1, "", false},
        {"verbose_before_command", {"-v", "info", broken}, 1, "", true},
        {"verbose_among_options", {"info", "--verbose", broken}, 1, "", true},
        {"quiet_check", {"check", movie, broken}, 1, playable, false},
        {"verbose_check", {"check", "-v", movie, broken}, 1, playable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zrn_run run = run_zrn(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        const std::vector<std::string> lines = split_lines(run.err);
        size_t codec = 0;
        for (const std::string& line : lines) {
            // Codec log lines are told apart by their "Zarn " prefix.
            codec += line.rfind("Zarn ", 0) == 0 ? 1 : 0;
        }
        // Codec lines appear exactly when asked for; e.g. a verbose run with three codec lines and
        // one error line leaves 4 − 3 = 1 other line.
        EXPECT_EQ(codec != 0, c.codec_lines) << run.err;
        // Besides the codec's lines, one line for the one failure.
        EXPECT_EQ(lines.size() - codec, 1u) << run.err;
    }
}

// ALSA's library complains on standard error by itself (here of a "default"
// device that does not exist); zrn passes that to the codec's log, so it
// shows with -v only and the movie still checks as playable (played silent).
TEST(Verbose, SoundLibraryComplaintsOnlyOnRequest)
{
    scratch_dir dir;
    const std::string config = dir.path("alsa.conf");
    // Redirects the default PCM to a name no configuration defines, so opening it makes ALSA print
    // its complaints.
    write_file(config, "pcm.!default {\n    type plug\n    slave.pcm \"zarn_no_such_pcm\"\n}\n");
    std::vector<std::string> environment;
    // Copies the environment, dropping any ALSA_CONFIG_PATH already set, so the child sees exactly
    // one, the one added below.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string(*variable).rfind("ALSA_CONFIG_PATH=", 0) != 0) {
            environment.emplace_back(*variable);
        }
    }
    // Listing the system file first keeps its standard definitions; the test file, read after it,
    // takes over the default device.
    environment.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + config);
    const std::string movie = test_movie("stereo");
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        std::vector<std::string> args = {"check", movie};
        if (verbose) {
            args.insert(args.begin(), "-v");
        }
        const zrn_run run = run_zrn(args, &environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, movie + ": playable (50 video packets, 50 pictures, 1 audio track)\n");
        // ALSA's text must appear only in the verbose run.
        EXPECT_EQ(run.err.find("ALSA lib") != std::string::npos, verbose) << run.err;
        // Every line, ALSA's included when shown, must come through the codec's log with its "Zarn
        // " prefix, in both runs.
        for (const std::string& line : split_lines(run.err)) {
            EXPECT_EQ(line.rfind("Zarn ", 0), 0u) << "a line not from the codec's log: " << line;
        }
    }
}

// The command names `zrn --help` lists, from its "  NAME  summary" lines.
std::vector<std::string> listed_commands(const std::string& help)
{
    std::vector<std::string> names;
    bool in_list = false;
    for (const std::string& line : split_lines(help)) {
        if (line == "commands:") {
            in_list = true;
        } else if (in_list && line.empty()) {
            // The first empty line after the "commands:" heading ends the list.
            break;
        } else if (in_list && line.size() > 2 && line[2] != ' ') {
            // Lines indented past two spaces continue a summary and are skipped; e.g. "  info
            // show a movie" has a non-space at index 2 and its next space at index 6, giving
            // substr(2, 4) = "info".
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

TEST(Help, ListsEveryCommandWithAnExample)
{
    // The three ways of asking for help must all print to standard output only and exit 0.
    for (const char* flag : {"--help", "-h", "help"}) {
        const zrn_run run = run_zrn({flag});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> names = listed_commands(run.out);
        for (const char* expected : {"info", "decode"}) {
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << run.out;
        }
        for (const std::string& name : names) {
            // Each listed command needs an example starting "e.g. zrn NAME ", the trailing space
            // ruling out a mere prefix of a longer name.
            EXPECT_NE(run.out.find("e.g. zrn " + name + " "), std::string::npos) << name;
        }
    }
}

TEST(Help, EveryCommandDescribesItself)
{
    for (const std::string& name : listed_commands(run_zrn({"--help"}).out)) {
        SCOPED_TRACE(name);
        // --help wins over anything else on the line.
        const zrn_run run = run_zrn({name, "--bogus", "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The help must begin with the usage line for that very command.
        EXPECT_EQ(run.out.rfind("usage: zrn " + name + " ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("options:"), std::string::npos);
        EXPECT_NE(run.out.find("--help"), std::string::npos);
    }
}

TEST(Help, NamesEachOption)
{
    const struct {
        const char* command;
        std::vector<const char*> options;
    } cases[] = {
        {"info", {"--json"}},
        {"decode", {"--video OUT.y4m", "--audio OUT.wav", "--audio-track N"}},
    };
    // Each option is sought as written, with its value placeholder, anywhere in the command's
    // help.
    for (const auto& c : cases) {
        const zrn_run run = run_zrn({c.command, "--help"});
        for (const char* option : c.options) {
            EXPECT_NE(run.out.find(option), std::string::npos) << c.command << " " << option;
        }
    }
}

}  // namespace
