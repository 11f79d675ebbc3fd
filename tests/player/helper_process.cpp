/*
 * Runs a helper program in a forked child that keeps a pipe's write end open, and reads the first
 * line the helper writes there. pid ties start to stop, and the destructor also calls stop, so the
 * child is terminated and reaped exactly once.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

std::string HelperProcess::start(const std::function<std::vector<std::string>(int fd)>& command, bool quiet)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // Everything the child needs is made before the fork: a child of a
    // process with threads may not allocate.
    const std::vector<std::string> arguments = command(fds[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // The kernel sends SIGTERM to the child when the parent dies, so a crashed test leaves no
        // helper behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        if (quiet) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent's write end must be closed so that read returns end of file once the child exits.
    close(fds[1]);
    std::string line;
    pollfd waitFor = {fds[0], POLLIN, 0};
    while (poll(&waitFor, 1, 20000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) <= 0 || c == '\n') {
            break;
        }
        line += c;
    }
    close(fds[0]);
    if (line.empty()) {
        stop();
    }
    return line;
}

void HelperProcess::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}
