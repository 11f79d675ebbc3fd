#include <wx/app.h>

#include <cstdio>

#include "CommandLine.h"

int main(int argc, char** argv)
{
    // --help and --version answer without a window (or a display).
    const int status = CommandLine::parse(argc, argv).answerWithoutWindow(stdout, stderr);
    if (status >= 0) {
        return status;
    }
    return wxEntry(argc, argv);
}
