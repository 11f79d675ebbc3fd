// zrn: looks into, decodes and makes Zarn movies. `zrn COMMAND ARGS...` runs
// one command of the table below on its arguments, parsed against the
// command's syntax.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands/cli.h"
#include "commands/commands.h"
#include "common/zarn_log.h"

namespace {

struct zrn_command {
    const char* name;
    const cli_command_syntax& (*syntax)();
    int (*run)(const cli_args& args);
    const char* summary;  // one line
    const char* example;  // one whole command line
};

// One line per command, in the order `zrn --help` lists them.
const zrn_command commands[] = {
    {"info", zrn_info_syntax, zrn_info, "show a movie's facts (--json for one JSON object)",
     "zrn info --json movie.zrn"},
    {"decode", zrn_decode_syntax, zrn_decode, "decode a movie's pictures to Y4M and an audio track to WAV",
     "zrn decode movie.zrn --video out.y4m --audio out.wav"},
    {"create", zrn_create_syntax, zrn_create, "encode a movie from Y4M pictures and WAV sound",
     "zrn create -o movie.zrn --video in.y4m --audio in.wav"},
    {"play", zrn_play_syntax, zrn_play, "play a movie in real time with sound, no window",
     "zrn play movie.zrn --loop"},
    {"check", zrn_check_syntax, zrn_check, "check that movies open as the player opens them and decode to the end",
     "zrn check *.zrn"},
    {"extract", zrn_extract_syntax, zrn_extract, "copy the video packets out to IVF and an audio track to Ogg",
     "zrn extract movie.zrn --video movie.ivf --audio movie.ogg"},
    {"remux", zrn_remux_syntax, zrn_remux, "move the streams between .zrn and WebM, without re-encoding",
     "zrn remux movie.zrn movie.webm"},
    {"thumbnail", zrn_thumbnail_syntax, zrn_thumbnail, "write one picture of a movie as a PNG, for file managers",
     "zrn thumbnail -s 256 movie.zrn movie.png"},
};

// ALSA's library writes its own complaints (no sound card, an unknown
// device) to standard error; zrn hands them to the codec's log instead, so
// they show with -v only, as the codec's own lines do.
__attribute__((format(printf, 5, 6))) void alsa_message(const char* file, int line, const char* function, int error,
                                                      const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    zarn_log_warning("ALSA lib %s:%d:(%s) %s%s%s", file, line, function, text, error != 0 ? ": " : "",
                     error != 0 ? snd_strerror(error) : "");
}

void print_help(FILE* out)
{
    fprintf(out, "usage: zrn [-v] COMMAND [ARGS...]\n"
                 "       zrn COMMAND --help\n\n"
                 "Looks into, decodes and makes Zarn movies (.zrn).\n\ncommands:\n");
    size_t width = 0;
    for (const zrn_command& command : commands) {
        width = std::max(width, strlen(command.name));
    }
    for (const zrn_command& command : commands) {
        fprintf(out, "  %-*s  %s\n  %-*s  e.g. %s\n", static_cast<int>(width), command.name, command.summary,
                static_cast<int>(width), "", command.example);
    }
    fprintf(out, "\noptions:\n  -v, --verbose  also show the codec's own log lines, on standard error\n"
                 "  -h, --help     show this help and exit\n");
    fprintf(out, "\nexit status: 0 success, 1 unreadable or broken movie, 2 wrong command line\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Standard output carries the command's result and standard error one
    // line per failure; the codec's own lines only with -v.
    zarn_log_set_routing(ZARN_LOG_SILENT);
    snd_lib_error_set_handler(alsa_message);
    while (argc >= 2 && cli_verbose_option(argv[1])) {
        argv[1] = argv[0];
        argc -= 1;
        argv += 1;
    }
    if (argc < 2) {
        fprintf(stderr, "zrn: no command given\n");
        print_help(stderr);
        return ZRN_EXIT_USAGE;
    }
    const char* name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
        print_help(stdout);
        return ZRN_EXIT_OK;
    }
    for (const zrn_command& command : commands) {
        if (strcmp(name, command.name) == 0) {
            return cli_run(command.syntax(), command.run, argc - 1, argv + 1);
        }
    }
    fprintf(stderr, "zrn: unknown command '%s'\nusage: zrn COMMAND [ARGS...] (see 'zrn --help')\n", name);
    return ZRN_EXIT_USAGE;
}
