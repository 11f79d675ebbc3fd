// What every zrn command shares: its option table and parser, the help text,
// the usage and error lines with their exit statuses, and opening a movie
// the way the codec opens one (so a broken movie is refused by the codec's
// own checks, and its reason is named in one line).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/zarn_packet_walk.h"
#include "decoder/zarn_movie_headers.h"
#include "decoder/zarn_video_track.h"
#include "zarn.h"

// Exit statuses of every command.
constexpr int ZRN_EXIT_OK = 0;
constexpr int ZRN_EXIT_FAILURE = 1;  // unreadable or broken movie, unwritable output
constexpr int ZRN_EXIT_USAGE = 2;    // wrong command line

// One option of a command.
struct cli_option {
    const char* name;         // "--video"
    const char* value_name;   // "OUT.y4m"; null for a flag that takes no value
    const char* help;         // one line
    const char* alias = nullptr;  // another spelling, e.g. "-o"
    bool repeatable = false;  // may be given more than once
};

// What a command accepts and how it describes itself in --help.
struct cli_command_syntax {
    const char* name;         // "decode"
    const char* usage;        // the part after "zrn NAME ": "FILE [--video OUT.y4m]"
    const char* description;  // one or more lines, each ending in '\n'
    std::vector<cli_option> options;
    int min_operands = 0;
    int max_operands = 0;
    std::vector<const char*> examples;  // whole command lines
};

struct cli_args {
    std::vector<std::string> operands;
    std::map<std::string, std::vector<std::string>> values;  // by option name; flags hold ""

    bool has(const char* name) const;
    // The value of a non-repeatable option, or null when it was not given.
    const std::string* value(const char* name) const;
    // Every value of a repeatable option, in command-line order.
    std::vector<std::string> all(const char* name) const;
};

// The codec's log lines stay out of zrn's output: zrn.cpp silences them at
// start, and -v or --verbose (before the command or among its options) sends
// them to standard error. Returns whether `arg` is that option, after acting
// on it.
bool cli_verbose_option(const char* arg);

// Parses argv (argv[0] is the command's name). "--name VALUE", "--name=VALUE"
// and "--" (end of options) are understood; --help and -v/--verbose are
// always accepted.
// Returns -1 when the command is to run; otherwise the exit status to return
// at once: ZRN_EXIT_OK after printing the help, ZRN_EXIT_USAGE after a usage
// error.
int cli_parse(const cli_command_syntax& syntax, int argc, char** argv, cli_args* args);

// Runs a command as zrn does: `argv` (argv[0] the command's name) parsed
// against `syntax`, then `command` on the arguments; returns its exit status,
// or cli_parse's at once.
int cli_run(const cli_command_syntax& syntax, int (*command)(const cli_args& args), int argc, char** argv);

// Prints the command's help on standard output.
void cli_print_help(const cli_command_syntax& syntax);

// Prints "zrn NAME: MESSAGE" and the usage line on standard error and
// returns ZRN_EXIT_USAGE.
int cli_usage_error(const cli_command_syntax& syntax, const std::string& message);

// Prints the one line "zrn: FILE: REASON" on standard error and returns
// ZRN_EXIT_FAILURE (an empty reason is shown as error_reason shows it).
int cli_fail(const std::string& file, const std::string& reason);

// Reads a whole decimal integer within [min, max].
bool cli_parse_int(const std::string& text, int64_t min, int64_t max, int64_t* out);

// Reads the --audio-track option (which needs `audio_option` too) into
// *index, 0 when it is not given. Returns -1 to go on, or the usage error's
// exit status.
int cli_audio_track_option(const cli_command_syntax& syntax, const cli_args& args, const char* audio_option,
                           int64_t* index);

// A count with its noun, singular for one: "1 audio track", "2 audio tracks".
std::string cli_count(int64_t count, const char* noun);

// The codec's sentence for a result code (zarn_result_text), shaped for the
// tail of an error line: first letter lowered, no full stop.
std::string cli_reason(int32_t code);

// A movie opened as the codec opens it: the file, its headers, and video
// track 0 created with its whole key-frame index scanned (a broken packet
// anywhere, or a file that ends before the end of the stream, refuses the
// movie). The file stands at the first video packet afterwards; `packets`
// walks them by the codec's own rules.
struct cli_movie {
    std::string path;
    zarn_file* file = nullptr;
    zarn_movie_headers headers;
    zarn_video_track* video = nullptr;
    zarn_packet_walk packets;
};

// Opens `path` into `movie`. Returns ZRN_EXIT_OK, or prints the error line
// and returns ZRN_EXIT_FAILURE (what was opened is released by close).
// Without `whole_index` the key-frame index holds the first packet only (as
// the codec opens a movie) and grows as the caller scans on.
int cli_movie_open(cli_movie* movie, const std::string& path, bool whole_index = true);
void cli_movie_close(cli_movie* movie);

// ZRN_EXIT_OK when the movie has audio track `index`; else prints the error
// line ("... has no audio track N (it has M tracks)") and returns
// ZRN_EXIT_FAILURE.
int cli_require_audio_track(const cli_movie& movie, int64_t index);

// A walk over the packet headers of the video track, from its first packet
// to the end-of-stream header. Leaves the file wherever the walk ended.
enum class cli_walk_result {
    ok,
    cut_short,             // the file ends before the end-of-stream header
    no_leading_key_frame,  // the first packet is no key frame
    packet_too_large,      // a payload larger than frame_blob_size
    packet_empty,          // a payload of 0 bytes
    bad_end_of_stream,     // an end-of-stream header marked as a key frame
    read_failed,           // a read or a seek failed
};
struct cli_packet_count {
    int64_t packets = 0;     // before the end-of-stream header
    int64_t key_frames = 0;
};
cli_walk_result cli_walk_packets(cli_movie* movie, cli_packet_count* count);
