/*
 * Gives the zrn commands their shared command line: argv is parsed against a command's syntax into
 * options and operands, help and usage errors are printed, and failure lines go to stderr with
 * codec result codes turned into error-line tails. cli_run calls the command only when cli_parse
 * returns -1; any other value is already the exit status. cli_movie_open fills a cli_movie with
 * the file, its headers, a packet walker and the first video track, and cli_movie_close releases
 * them. When the codec's key-frame scan fails, video_track_reason runs cli_walk_packets over the
 * same walker to name the actual fault.
 */
#include "commands/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "common/error.h"
#include "common/zarn_file.h"
#include "common/zarn_format.h"
#include "common/zarn_log.h"
#include "zarn.h"
#include "zarn_results.h"

// This is true whenever the option appeared, flags included, because a flag stores an empty string
// in its slot.
bool cli_args::has(const char* name) const
{
    return values.count(name) != 0;
}

// Returns the last value given, so for a repeatable option the later one wins. It returns null
// when the option never appeared.
const std::string* cli_args::value(const char* name) const
{
    const auto found = values.find(name);
    return found == values.end() || found->second.empty() ? nullptr : &found->second.back();
}

// Returns a copy of every value in the order given, and an empty vector when the option never
// appeared.
std::vector<std::string> cli_args::all(const char* name) const
{
    const auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

namespace {

// Matches either the option's name or its alias. The first match in the syntax's order wins, and
// an unknown name gives null.
const cli_option* find_option(const cli_command_syntax& syntax, const std::string& name)
{
    for (const cli_option& option : syntax.options) {
        if (name == option.name || (option.alias != nullptr && name == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// cli_parse returns -1 to mean "run the command". Otherwise it returns the exit status, for
// example 0 after --help or the usage status after a bad argument.
int cli_run(const cli_command_syntax& syntax, int (*command)(const cli_args& args), int argc, char** argv)
{
    cli_args args;
    const int parsed = cli_parse(syntax, argc, argv, &args);
    return parsed >= 0 ? parsed : command(args);
}

// -v and --help are added to every command's list because cli_parse handles them itself rather
// than through the syntax's options.
void cli_print_help(const cli_command_syntax& syntax)
{
    printf("usage: zrn %s %s\n\n%s", syntax.name, syntax.usage, syntax.description);
    printf("\noptions:\n");
    std::vector<std::pair<std::string, const char*>> rows;
    for (const cli_option& option : syntax.options) {
        std::string left = option.name;
        if (option.alias != nullptr) {
            left = std::string(option.alias) + ", " + left;
        }
        if (option.value_name != nullptr) {
            left += std::string(" ") + option.value_name;
        }
        rows.emplace_back(left, option.help);
    }
    rows.emplace_back("-v, --verbose", "also show the codec's own log lines, on standard error");
    rows.emplace_back("--help", "show this help and exit");
    size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& row : rows) {
        // Every left column is padded to the width of the longest one, so the help texts line up.
        printf("  %-*s  %s\n", static_cast<int>(width), row.first.c_str(), row.second);
    }
    if (!syntax.examples.empty()) {
        printf("\nexamples:\n");
        for (const char* example : syntax.examples) {
            printf("  %s\n", example);
        }
    }
    printf("\nexit status: 0 success, 1 unreadable or broken movie, 2 wrong command line\n");
}

// Returns ZRN_EXIT_USAGE so that parse errors can be returned directly as the exit status.
int cli_usage_error(const cli_command_syntax& syntax, const std::string& message)
{
    fprintf(stderr, "zrn %s: %s\nusage: zrn %s %s (see 'zrn %s --help')\n", syntax.name, message.c_str(),
            syntax.name, syntax.usage, syntax.name);
    return ZRN_EXIT_USAGE;
}

int cli_fail(const std::string& file, const std::string& reason)
{
    // Flushing stdout first keeps earlier stdout lines ahead of this stderr line when both go to
    // the same terminal or pipe.
    fflush(stdout);
    fprintf(stderr, "zrn: %s: %s\n", file.c_str(), error_reason(reason).c_str());
    return ZRN_EXIT_FAILURE;
}

// Routing is switched during parsing, so the codec's log lines already reach stderr before the
// command starts.
bool cli_verbose_option(const char* arg)
{
    if (strcmp(arg, "-v") != 0 && strcmp(arg, "--verbose") != 0) {
        return false;
    }
    zarn_log_set_routing(ZARN_LOG_TO_STDERR);
    return true;
}

int cli_parse(const cli_command_syntax& syntax, int argc, char** argv, cli_args* args)
{
    // This first pass lets --help win over bad options or missing operands. A --help after "--" is
    // left as an operand.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            break;
        }
        if (strcmp(argv[i], "--help") == 0) {
            cli_print_help(syntax);
            return ZRN_EXIT_OK;
        }
    }

    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything after "--", a lone "-" and empty strings are operands. For example, in "zrn
        // check -- -odd.zrn" the name "-odd.zrn" is an operand.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            args->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (cli_verbose_option(arg.c_str())) {
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inline_value = false;
        const size_t equals = arg.find('=');
        // Only long options may carry "=value": "--audio-track=2" splits into "--audio-track" and
        // "2". A short option such as "-x=1" is looked up whole and so fails as unknown.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inline_value = true;
        }
        const cli_option* option = find_option(syntax, name);
        if (option == nullptr) {
            return cli_usage_error(syntax, "unknown option '" + name + "'");
        }
        if (option->value_name == nullptr) {
            if (inline_value) {
                return cli_usage_error(syntax, std::string("option '") + option->name + "' takes no value");
            }
        } else if (!inline_value) {
            // A separate value always consumes the next argument, even one starting with '-'.
            if (i + 1 >= argc) {
                return cli_usage_error(syntax, std::string("option '") + option->name + "' needs a value " +
                                                 option->value_name);
            }
            value = argv[++i];
        }
        // Slots are keyed by the option's name, not by what was typed, so an alias and its name
        // fill the same slot.
        std::vector<std::string>& slot = args->values[option->name];
        if (!slot.empty() && !option->repeatable) {
            return cli_usage_error(syntax, std::string("option '") + option->name + "' given twice");
        }
        slot.push_back(value);
    }

    // For example, with at most 1 operand, "a b" is refused as "unexpected argument 'b'", naming
    // the first one beyond the limit.
    const int operands = static_cast<int>(args->operands.size());
    if (operands < syntax.min_operands) {
        return cli_usage_error(syntax, operands == 0 ? "no movie given" : "too few arguments");
    }
    if (operands > syntax.max_operands) {
        return cli_usage_error(syntax, "unexpected argument '" + args->operands[syntax.max_operands] + "'");
    }
    return -1;
}

// The whole text must be a base-10 number within min and max inclusive. errno catches values that
// overflow long long.
bool cli_parse_int(const std::string& text, int64_t min, int64_t max, int64_t* out)
{
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno only on failure, so a stale value from earlier must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// The index defaults to 0 and -1 means "go on". --audio-track is accepted only together with the
// command's audio option.
int cli_audio_track_option(const cli_command_syntax& syntax, const cli_args& args, const char* audio_option,
                           int64_t* index)
{
    *index = 0;
    const std::string* text = args.value("--audio-track");
    if (text == nullptr) {
        return -1;
    }
    if (!args.has(audio_option)) {
        return cli_usage_error(syntax, std::string("--audio-track needs ") + audio_option);
    }
    if (!cli_parse_int(*text, 0, INT32_MAX, index)) {
        return cli_usage_error(syntax, "--audio-track wants a track number from 0, not '" + *text + "'");
    }
    return -1;
}

// For example, asking for index 2 when the movie has 1 track fails with "it has no audio track 2
// (it has 1 track)".
int cli_require_audio_track(const cli_movie& movie, int64_t index)
{
    const int32_t count = movie.headers.header.audio_track_count;
    if (index < count) {
        return ZRN_EXIT_OK;
    }
    return cli_fail(movie.path, "it has no audio track " + std::to_string(index) + " (it has " +
                                    cli_count(count, "track") + ")");
}

// Adds "s" unless the count is exactly 1, so 0 gives "0 tracks".
std::string cli_count(int64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string cli_reason(int32_t code)
{
    // The codec's sentence, fitted into the tail of an error line: "zrn:
    // movie.zrn: the file is not a Zarn movie". A first word in capitals
    // ("VP8", "WAV") keeps them; "A" is an article, not an acronym.
    std::string reason = zarn_result_text(code);
    // The second character decides: "VP8" keeps its capital because 'P' is upper case, while "A
    // codebook" has a space there and becomes "a codebook".
    const bool acronym = reason.size() > 1 && (isupper(static_cast<unsigned char>(reason[1])) ||
                                               isdigit(static_cast<unsigned char>(reason[1])));
    if (!reason.empty() && isupper(static_cast<unsigned char>(reason[0])) && !acronym) {
        reason[0] = static_cast<char>(tolower(static_cast<unsigned char>(reason[0])));
    }
    // The trailing period is dropped so the reason can end a longer line or sit inside
    // parentheses.
    if (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason;
}

// The count is reset first, then the walk restarts at the first video track's data, wherever the
// file was left.
cli_walk_result cli_walk_packets(cli_movie* movie, cli_packet_count* count)
{
    *count = {};
    const zarn_track_header& track = movie->headers.video_track_headers[0];
    if (zarn_fseek(movie->file, track.video.data_position, SEEK_SET) != 0) {
        return cli_walk_result::read_failed;
    }
    // Each packet takes at least its 16-byte header, so the walk ends within
    // the file's size even for a stream of empty packets.
    for (;;) {
        zarn_packet_read read;
        switch (zarn_packet_walk_read_next(&movie->packets, &read)) {
        case zarn_packet_kind::end_of_stream:
            // A stream that ends before any packet has no key frame to start from.
            return count->packets == 0 ? cli_walk_result::no_leading_key_frame : cli_walk_result::ok;
        case zarn_packet_kind::beyond_file:
            return cli_walk_result::cut_short;
        case zarn_packet_kind::read_failed:
            return cli_walk_result::read_failed;
        case zarn_packet_kind::broken:
            switch (read.fault) {
            case zarn_packet_fault::too_large:
                return cli_walk_result::packet_too_large;
            case zarn_packet_fault::empty:
                return cli_walk_result::packet_empty;
            default:
                // Any other fault before the first packet counts as a missing key frame. After the
                // first packet it counts as a bad end of stream.
                return count->packets == 0 ? cli_walk_result::no_leading_key_frame
                                           : cli_walk_result::bad_end_of_stream;
            }
        case zarn_packet_kind::packet:
            break;
        }
        // The first packet must be a key frame, or decoding has nothing to start from.
        if (count->packets == 0 && !read.key_frame()) {
            return cli_walk_result::no_leading_key_frame;
        }
        count->packets += 1;
        count->key_frames += read.key_frame() ? 1 : 0;
        // Skipping the payload leaves the file at the next packet's header.
        if (!zarn_packet_walk_skip_payload(&movie->packets, read)) {
            return cli_walk_result::read_failed;
        }
    }
}

namespace {

// The codec only says that the key-frame scan failed; a walk of our own
// names what is wrong with the packets.
std::string video_track_reason(cli_movie* movie, int32_t code)
{
    if (code != ZARN_VIDEO_TRACK_ERROR_EXAMINE) {
        return cli_reason(code);
    }
    cli_packet_count count;
    switch (cli_walk_packets(movie, &count)) {
    case cli_walk_result::cut_short:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER);
    case cli_walk_result::no_leading_key_frame:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_NO_LEADING_KEY_FRAME);
    case cli_walk_result::packet_too_large:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE);
    case cli_walk_result::packet_empty:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET);
    case cli_walk_result::bad_end_of_stream:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM);
    case cli_walk_result::read_failed:
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_NEXT_PACKET);
    case cli_walk_result::ok:
        break;
    }
    return cli_reason(code);
}

}  // namespace

// The steps run in order: stat, open file, read headers, create the video track, and optionally
// scan the whole index. Each failure prints its own line through cli_fail and returns that status.
int cli_movie_open(cli_movie* movie, const std::string& path, bool whole_index)
{
    movie->path = path;
    struct stat info {};
    // stat runs before the codec so the system's reason can be reported and directories refused
    // with a plain message.
    if (stat(path.c_str(), &info) != 0) {
        return cli_fail(path, std::string("can't open the file (") + strerror(errno) + ")");
    }
    if (S_ISDIR(info.st_mode)) {
        return cli_fail(path, "is a directory, not a movie");
    }
    // errno is cleared so that a value seen after the call belongs to this open. It is used only
    // with ZARN_FILE_ERROR_OPEN.
    errno = 0;
    int32_t result = zarn_file_create(&movie->file, path.c_str(), true);
    if (result != ZARN_OK) {
        // errno is saved before building the message, because later calls could change it.
        const int error = errno;
        return cli_fail(path, error != 0 && result == ZARN_FILE_ERROR_OPEN
                                  ? std::string("can't open the file (") + strerror(error) + ")"
                                  : cli_reason(result));
    }
    result = zarn_movie_headers_read(&movie->headers, movie->file);
    if (result != ZARN_OK) {
        return cli_fail(path, cli_reason(result));
    }
    // Only track 0 is used, so at least one video track header is required.
    if (movie->headers.header.video_track_count < 1 || movie->headers.video_track_headers == nullptr) {
        return cli_fail(path, "the movie has no video track");
    }
    // The walker is set up before the track is created because video_track_reason walks packets
    // with it when creation fails.
    movie->packets = zarn_packet_walk{movie->file, movie->headers.header.frame_blob_size, -1};
    result = zarn_video_track_create(&movie->video, &movie->headers.video_track_headers[0], movie->file,
                                     movie->headers.header.frame_blob_size);
    if (result != ZARN_OK) {
        return cli_fail(path, video_track_reason(movie, result));
    }
    if (!whole_index) {
        return ZRN_EXIT_OK;
    }
    // The codec scans the rest of the index while a movie plays; a tool
    // wants all of it, and a broken packet anywhere refuses the movie.
    result = zarn_video_track_scan_to_end(movie->video);
    if (result != ZARN_OK) {
        return cli_fail(path, cli_reason(result));
    }
    return ZRN_EXIT_OK;
}

void cli_movie_close(cli_movie* movie)
{
    // The pointers are nulled after freeing so the cli_movie holds no dangling file or track.
    zarn_video_track_free(movie->video);
    movie->video = nullptr;
    zarn_movie_headers_free(&movie->headers);
    zarn_file_free(movie->file);
    movie->file = nullptr;
}
