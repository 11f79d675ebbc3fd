/*
 * Keeps the player's files under the XDG state and config folders. xdgFolder picks the base
 * folder, read loads a whole regular file within a byte limit, and writeAtomically writes a
 * temporary file beside the target, flushes it and renames it over the target. readLines and
 * writeLines lay a format on top: a header line, then lines that each end with a line feed. escape
 * and unescape keep a path on one line. Every member is static, so callers read, change the lines
 * and write the whole file again.
 */
#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string xdgFolder(const char* variable, const char* homeRelative)
{
    // An empty value fails the '/' test just as a relative one does, so both fall back to HOME.
    // The same test on HOME gives an empty result when HOME is unset or relative.
    const char* value = std::getenv(variable);
    std::string base;
    if (value != nullptr && value[0] == '/') {
        base = value;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return std::string();
        }
        base = std::string(home) + homeRelative;
    }
    return base + "/zarn-player";
}

// mkdir -p, the new folders private to the user as the XDG rules ask.
bool makeFolders(const std::string& folder, std::string* error)
{
    // Calls mkdir on each prefix that ends just before a slash, then on the whole path: for /a/b
    // that is /a, then /a/b. Starting at 1 skips the root itself, and a folder that already exists
    // (EEXIST) is not an error.
    for (size_t slash = 1; slash <= folder.size(); ++slash) {
        if (slash != folder.size() && folder[slash] != '/') {
            continue;
        }
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    // write may take only part of the text, so the loop resumes from done. EINTR retries the call;
    // any other error gives false.
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string StateFile::stateFolder()
{
    return xdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string StateFile::configFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

StateFile::ReadResult StateFile::read(const std::string& path, size_t limit, std::string* text)
{
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No such file, or a part of its folder is not a folder.
        return errno == ENOENT || errno == ENOTDIR ? READ_MISSING : READ_FAILED;
    }
    struct stat info;
    // Only a regular file is read: a folder, device or pipe gives READ_FAILED, not READ_MISSING.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return READ_FAILED;
    }
    // Read at most one byte beyond the limit: enough to know it is too large.
    char buffer[4096];
    ReadResult result = READ_OK;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = READ_FAILED;
            break;
        }
        if (got == 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
        if (text->size() > limit) {
            result = READ_TOO_LARGE;
            break;
        }
    }
    close(fd);
    // On any failure the partial text is dropped, so callers see either the whole file or an empty
    // string.
    if (result != READ_OK) {
        text->clear();
    }
    return result;
}

bool StateFile::writeAtomically(const std::string& path, const std::string& text, std::string* error)
{
    const size_t slash = path.rfind('/');
    // slash > 0 skips a file directly under the root, and a path with no slash makes no folder at
    // all.
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash), error)) {
        return false;
    }
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the six X with a unique name and creates the file, so the temporary sits in
    // the target's folder and rename can replace the target in one step.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write beside " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, text) && fsync(fd) == 0;
    // errno is saved before close, which may change it. The message gives the write or fsync error
    // when that failed, else the close error.
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
        *error = "cannot write " + temporary + ": " + std::strerror(written ? errno : writeErrno);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

StateFile::LoadResult StateFile::readLines(const std::string& path, const std::string& header, size_t limit,
                                           std::vector<std::string>* lines)
{
    lines->clear();
    std::string text;
    switch (read(path, limit, &text)) {
    case READ_OK:
        break;
    case READ_MISSING:
        return LOAD_MISSING;
    case READ_TOO_LARGE:
        // A file over the limit is not one the player wrote, so it counts as foreign rather than
        // unreadable.
        return LOAD_FOREIGN;
    case READ_FAILED:
        return LOAD_UNREADABLE;
    }
    const std::string firstLine = header + "\n";
    if (text.compare(0, firstLine.size(), firstLine) != 0) {
        // A text that is a proper prefix of the header line was cut short. With header "h 1", the
        // text "h " or an empty file is damaged, while "x 1" followed by a line feed is foreign.
        const bool cutInHeader = text.size() < firstLine.size() && firstLine.compare(0, text.size(), text) == 0;
        return cutInHeader ? LOAD_DAMAGED : LOAD_FOREIGN;
    }
    size_t at = firstLine.size();
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A last line without a line feed marks a cut-short file; the lines gathered so far are
        // dropped, so no partial result escapes.
        if (end == std::string::npos) {
            lines->clear();
            return LOAD_DAMAGED;
        }
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return LOAD_GOOD;
}

const char* StateFile::describe(LoadResult result)
{
    switch (result) {
    case LOAD_DAMAGED:
        return "damaged";
    case LOAD_FOREIGN:
        return "not one of ours";
    case LOAD_UNREADABLE:
        return "unreadable";
    // LOAD_GOOD and LOAD_MISSING both end up here.
    default:
        return "good";
    }
}

bool StateFile::writeLines(const std::string& path, const std::string& header,
                           const std::vector<std::string>& lines, std::string* error)
{
    std::string text = header + "\n";
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return writeAtomically(path, text, error);
}

std::string StateFile::escape(const std::string& path)
{
    std::string line;
    line.reserve(path.size());
    for (const char c : path) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += c;
        }
    }
    return line;
}

bool StateFile::unescape(const std::string& line, std::string* path)
{
    path->clear();
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            *path += line[i];
            continue;
        }
        // A backslash at the very end has no letter after it and is refused. On false, path keeps
        // what was decoded up to that point.
        if (++i == line.size()) {
            return false;
        }
        switch (line[i]) {
        case '\\':
            *path += '\\';
            break;
        case 'n':
            *path += '\n';
            break;
        case 'r':
            *path += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

void StateFile::warn(const std::string& message)
{
    std::fprintf(stderr, "zarn-player: warning: %s\n", message.c_str());
    std::fflush(stderr);
}
