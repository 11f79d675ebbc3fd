// A helper program of the test's own (an X server, a message bus) that says
// where it can be reached by writing one line into a pipe, and goes with the
// test, also when the test crashes.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class HelperProcess {
public:
    // Starts the program whose arguments (the first names it, looked up on
    // PATH) `command` gives for the pipe's descriptor number, its output
    // dropped when `quiet`, and waits up to 20 s for the line it writes into
    // the pipe. Returns that line without its end; empty when the program did
    // not start or wrote nothing, and it is then stopped.
    std::string start(const std::function<std::vector<std::string>(int fd)>& command, bool quiet);
    void stop();
    ~HelperProcess() { stop(); }

private:
    pid_t pid = -1;
};
