/*
 * Reads and rewrites the resume file one line per movie. load hands each line to parseEntry, which
 * reads the position, size, modification seconds and nanoseconds in that order and then the
 * escaped path; formatEntry writes the same order back. find and leave both reload the whole file
 * through loadTelling before acting, so each call sees what another player wrote in the meantime.
 * leave then drops the path's old entry, puts a position worth resuming first, trims to MAX_MOVIES
 * and replaces the file through StateFile::writeLines. Load and write problems are each warned
 * about once per store object.
 */
#include "ResumeStore.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "StateFile.h"

namespace {

// The file holds MAX_MOVIES lines of a path and four numbers; anything much
// larger was not written by the player.
constexpr size_t FILE_LIMIT = 1024 * 1024;

// Reads one number and the space after it from `line` at `at`.
bool readInteger(const std::string& line, size_t* at, int64_t* value)
{
    // A leading space or '+' is refused before strtoll, which would otherwise skip whitespace and
    // accept a sign the writer never produces. The end of the line is refused here too.
    const char* start = line.c_str() + *at;
    if (*start == '\0' || *start == ' ' || *start == '+') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(start, &end, 10);
    // The number must be followed by exactly one space. For example, "12 /a" yields 12 and moves
    // `at` past the space, while "12x" or a bare "12" at the end of the line fails. A nonzero
    // errno rejects values out of range.
    if (errno != 0 || end == start || *end != ' ') {
        return false;
    }
    *value = number;
    *at += static_cast<size_t>(end - start) + 1;
    return true;
}

bool readSeconds(const std::string& line, size_t* at, double* value)
{
    const char* start = line.c_str() + *at;
    // strtod also skips leading whitespace, so a space here would hide a doubled separator.
    if (*start == '\0' || *start == ' ') {
        return false;
    }
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    // strtod accepts spellings such as "inf" and "nan", which isfinite rejects, and negative
    // positions are refused as well. For example, "12.500 " yields 12.5.
    if (end == start || *end != ' ' || !std::isfinite(number) || number < 0.0) {
        return false;
    }
    *value = number;
    *at += static_cast<size_t>(end - start) + 1;
    return true;
}

bool parseEntry(const std::string& line, ResumeStore::Entry* entry)
{
    // `at` walks the line: each read moves it past its number and one space, so the path is
    // whatever remains. The && chain stops at the first failure. Size must not be negative,
    // nanoseconds must lie in 0..999999999, and the unescaped path must be non-empty and start
    // with '/'.
    size_t at = 0;
    MovieIdentity& movie = entry->movie;
    return readSeconds(line, &at, &entry->position) && readInteger(line, &at, &movie.size) && movie.size >= 0 &&
        readInteger(line, &at, &movie.modifiedSeconds) && readInteger(line, &at, &movie.modifiedNanoseconds) &&
        movie.modifiedNanoseconds >= 0 && movie.modifiedNanoseconds < 1000000000 &&
        StateFile::unescape(line.substr(at), &movie.path) && !movie.path.empty() && movie.path[0] == '/';
}

std::string formatEntry(const ResumeStore::Entry& entry)
{
    char numbers[128];
    // "%.3f" keeps milliseconds, so a position of 754.12345 is written as "754.123". Each number
    // is followed by the single space the readers expect.
    std::snprintf(numbers, sizeof(numbers), "%.3f %lld %lld %lld ", entry.position,
                  static_cast<long long>(entry.movie.size), static_cast<long long>(entry.movie.modifiedSeconds),
                  static_cast<long long>(entry.movie.modifiedNanoseconds));
    return numbers + StateFile::escape(entry.movie.path);
}

}  // namespace

bool MovieIdentity::of(const std::string& path, MovieIdentity* identity)
{
    struct stat info;
    // stat follows symbolic links, and directories, devices and other non-regular files are
    // refused.
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::string absolute = path;
    // Only relative paths go through realpath; an absolute path is stored exactly as given.
    if (path[0] != '/') {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return false;
        }
        absolute = resolved;
        std::free(resolved);
    }
    identity->path = absolute;
    identity->size = static_cast<int64_t>(info.st_size);
    identity->modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity->modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

ResumeStore::ResumeStore(std::string file, Warn warn) : file(std::move(file)), warn(std::move(warn))
{
    if (!this->warn) {
        this->warn = StateFile::warn;
    }
}

std::string ResumeStore::defaultFile()
{
    const std::string folder = StateFile::stateFolder();
    return folder.empty() ? std::string() : folder + "/resume";
}

bool ResumeStore::worthResuming(double position, double duration)
{
    // For a 100-second movie, positions from 5 through 95 are kept, while 3 or 97 are not. A
    // 59-second movie never qualifies, and NaN or infinite values always fail.
    return std::isfinite(position) && std::isfinite(duration) && duration >= MIN_DURATION_SECONDS &&
        position >= duration * EDGE_FRACTION && position <= duration * (1.0 - EDGE_FRACTION);
}

StateFile::LoadResult ResumeStore::load(std::vector<Entry>* entries)
{
    entries->clear();
    if (file.empty()) {
        return StateFile::LOAD_MISSING;
    }
    std::vector<std::string> lines;
    const StateFile::LoadResult result = StateFile::readLines(file, HEADER, FILE_LIMIT, &lines);
    if (result != StateFile::LOAD_GOOD) {
        return result;
    }
    for (const std::string& line : lines) {
        Entry entry;
        // One bad line discards every entry and reports the file as damaged, so the next leave
        // rewrites it from scratch.
        if (!parseEntry(line, &entry)) {
            entries->clear();
            return StateFile::LOAD_DAMAGED;
        }
        entries->push_back(std::move(entry));
    }
    return StateFile::LOAD_GOOD;
}

StateFile::LoadResult ResumeStore::loadTelling(std::vector<Entry>* entries)
{
    const StateFile::LoadResult result = load(entries);
    // A missing file is normal on first use and is not warned about. An unreadable file is never
    // rewritten by leave, hence the shorter message.
    if (result != StateFile::LOAD_GOOD && result != StateFile::LOAD_MISSING && !warnedLoad) {
        warnedLoad = true;
        warn(std::string("the positions file ") + file + " is " + StateFile::describe(result) +
             ", so it is ignored" + (result == StateFile::LOAD_UNREADABLE ? "" : " and will be replaced"));
    }
    return result;
}

bool ResumeStore::find(const MovieIdentity& movie, double duration, double* position)
{
    std::vector<Entry> entries;
    loadTelling(&entries);
    for (const Entry& entry : entries) {
        // The whole identity must match, so the same path with another size or modification time
        // is passed over and the search ends false.
        if (entry.movie == movie) {
            // The first matching entry decides the answer, and one not worth resuming for this
            // duration ends the search.
            if (!worthResuming(entry.position, duration)) {
                return false;
            }
            *position = entry.position;
            return true;
        }
    }
    return false;
}

bool ResumeStore::leave(const MovieIdentity& movie, double position, double duration)
{
    if (file.empty()) {
        return false;
    }
    std::vector<Entry> entries;
    // A damaged or foreign file loads as empty, so the write below replaces it with this one
    // entry.
    const StateFile::LoadResult result = loadTelling(&entries);
    if (result == StateFile::LOAD_UNREADABLE) {
        return false;  // it exists but cannot be read: leave it alone
    }
    bool found = false;
    for (auto it = entries.begin(); it != entries.end();) {
        // Matching is by path alone, so an entry for an older copy at the same path is removed as
        // well.
        if (it->movie.path == movie.path) {
            // The path's older entry (also of an older copy of the file) goes.
            found = true;
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    const bool keep = worthResuming(position, duration);
    // This skips rewriting the file when there is nothing to add and nothing was removed.
    if (!keep && !found) {
        return true;  // nothing to forget: the file stays as it is
    }
    if (keep) {
        entries.insert(entries.begin(), Entry{movie, position});
    }
    // The new entry is first, so trimming drops the oldest entries at the end; 201 entries lose
    // the last one.
    if (entries.size() > MAX_MOVIES) {
        entries.resize(MAX_MOVIES);
    }
    std::vector<std::string> lines;
    for (const Entry& entry : entries) {
        lines.push_back(formatEntry(entry));
    }
    std::string error;
    if (!StateFile::writeLines(file, HEADER, lines, &error)) {
        if (!warnedWrite) {
            warnedWrite = true;
            warn("positions are not kept: " + error);
        }
        return false;
    }
    return true;
}
