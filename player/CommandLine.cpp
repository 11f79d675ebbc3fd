/*
 * Turns argv into a CommandLine and answers the requests that need no window. parse walks the
 * arguments left to right. The first help, version or unknown option ends the walk and sets the
 * action. Every other argument, and every argument after "--", is kept as a file.
 * answerWithoutWindow prints for the three early actions and returns their exit status, leaving
 * RUN to the caller.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstring>

#include "player_build_info.h"

CommandLine CommandLine::parse(int argc, const char* const* argv)
{
    CommandLine line;
    // Cleared by "--"; from then on every argument, even "--help", is taken as a file name.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            line.action = HELP;
            return line;
        } else if (options && std::strcmp(arg, "--version") == 0) {
            line.action = VERSION;
            return line;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            line.action = BAD_OPTION;
            line.badOption = arg;
            return line;
        } else {
            line.files.push_back(arg);
        }
    }
    return line;
}

std::string CommandLine::usage()
{
    return "usage: zarn-player [MOVIE.zrn]\n"
           "\n"
           "Plays a Zarn movie (.zrn). The movie named opens and starts playing;\n"
           "further names are ignored (one movie at a time).\n"
           "\n"
           "options:\n"
           "  -h, --help  show this help and exit\n"
           "  --version   show the version and exit\n"
           "  --          the names that follow are files, even if they start with '-'\n"
           "\n"
           "keys: Space play/pause, Left/Right 5 s, Home start, . and , next and previous\n"
           "picture, F full screen, Esc leave it, Up/Down volume, M mute, S save the picture,\n"
           "I statistics, Ctrl+O open, Ctrl+W close, Ctrl+Q exit\n";
}

int CommandLine::answerWithoutWindow(FILE* out, FILE* err) const
{
    switch (action) {
    case HELP:
        std::fputs(usage().c_str(), out);
        return 0;
    case VERSION:
        std::fprintf(out, "zarn-player %s\n", ZARN_PLAYER_VERSION);
        return 0;
    case BAD_OPTION:
        std::fprintf(err, "zarn-player: unknown option %s (see zarn-player --help)\n", badOption.c_str());
        return 2;
    case RUN:
        break;
    }
    // Reached only for RUN: -1 tells the caller to go on and open the window.
    return -1;
}
