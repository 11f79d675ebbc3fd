// What zarn-player was asked on its command line: help, its version, or
// the movies to open.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum Action { RUN, HELP, VERSION, BAD_OPTION };
    Action action = RUN;
    // The movies named, in order; the first is opened, the rest are told
    // to be ignored (one movie at a time).
    std::vector<std::string> files;
    // The option not understood, for BAD_OPTION.
    std::string badOption;

    // "--" ends the options; "-" alone is a file name.
    static CommandLine parse(int argc, const char* const* argv);
    // The text of --help.
    static std::string usage();
    // Handles HELP, VERSION and BAD_OPTION before any window exists:
    // prints and gives the exit status; -1 for RUN.
    int answerWithoutWindow(FILE* out, FILE* err) const;
};
