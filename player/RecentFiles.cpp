/*
 * Keeps the recently opened movies as absolute paths, newest first and at most MAX_FILES, in one
 * state file through StateFile. Every change reads the list, edits it and rewrites the whole file.
 * A damaged file reads as an empty list and is replaced by the next write. Reading problems and
 * writing problems are each warned about at most once per object.
 */
#include "RecentFiles.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "StateFile.h"

namespace {

constexpr size_t FILE_LIMIT = 256 * 1024;

// Relative paths are resolved by realpath against the current folder, which needs the file to
// exist; when that fails the path is returned unchanged.
std::string absolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/') {
        return path;
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string absolute = resolved;
    std::free(resolved);
    return absolute;
}

}  // namespace

RecentFiles::RecentFiles(std::string file, Warn warn) : file(std::move(file)), warn(std::move(warn))
{
    if (!this->warn) {
        this->warn = StateFile::warn;
    }
}

std::string RecentFiles::defaultFile()
{
    const std::string folder = StateFile::stateFolder();
    return folder.empty() ? std::string() : folder + "/recent";
}

std::vector<std::string> RecentFiles::list()
{
    std::vector<std::string> paths;
    if (file.empty()) {
        return paths;
    }
    std::vector<std::string> lines;
    StateFile::LoadResult result = StateFile::readLines(file, HEADER, FILE_LIMIT, &lines);
    if (result == StateFile::LOAD_GOOD) {
        for (const std::string& line : lines) {
            std::string path;
            // One bad line discards the whole list, so a partly damaged file never yields some of
            // its entries.
            if (!StateFile::unescape(line, &path) || path.empty() || path[0] != '/') {
                paths.clear();
                result = StateFile::LOAD_DAMAGED;
                break;
            }
            // A duplicate keeps its first, newest place, and entries past MAX_FILES are dropped.
            if (std::find(paths.begin(), paths.end(), path) == paths.end() && paths.size() < MAX_FILES) {
                paths.push_back(path);
            }
        }
    }
    // An unreadable file is left alone on disk; any other failure is overwritten by the next
    // write, which the message says.
    if (result != StateFile::LOAD_GOOD && result != StateFile::LOAD_MISSING && !warnedLoad) {
        warnedLoad = true;
        warn(std::string("the recent movies file ") + file + " is " + StateFile::describe(result) +
             ", so it is ignored" + (result == StateFile::LOAD_UNREADABLE ? "" : " and will be replaced"));
    }
    return paths;
}

void RecentFiles::add(const std::string& path)
{
    const std::string absolute = absolutePath(path);
    if (absolute.empty()) {
        return;
    }
    std::vector<std::string> paths = list();
    // An existing entry moves to the front instead of gaining a second copy.
    paths.erase(std::remove(paths.begin(), paths.end(), absolute), paths.end());
    paths.insert(paths.begin(), absolute);
    if (paths.size() > MAX_FILES) {
        paths.resize(MAX_FILES);
    }
    write(paths);
}

void RecentFiles::remove(const std::string& path)
{
    std::vector<std::string> paths = list();
    // Compared as given, without absolutePath, so the path must be spelled as list returned it;
    // nothing is written when it was absent.
    const auto end = std::remove(paths.begin(), paths.end(), path);
    if (end != paths.end()) {
        paths.erase(end, paths.end());
        write(paths);
    }
}

void RecentFiles::clear()
{
    write({});
}

void RecentFiles::write(const std::vector<std::string>& paths)
{
    std::vector<std::string> lines;
    for (const std::string& path : paths) {
        lines.push_back(StateFile::escape(path));
    }
    std::string error;
    if (file.empty() || !StateFile::writeLines(file, HEADER, lines, &error)) {
        if (!warnedWrite) {
            warnedWrite = true;
            warn("the recent movies are not kept: " +
                 (file.empty() ? std::string("there is no home folder") : error));
        }
    }
}

// Index 0 gives "&1 /a"; from index 9 on, "10 /a" gets no mnemonic. Each '&' is doubled so it
// shows literally: "/a&b" at index 0 becomes "&1 /a&&b".
std::string RecentFiles::menuLabel(size_t index, const std::string& path)
{
    std::string label = "&" + std::to_string(index + 1) + " ";
    if (index + 1 >= 10) {
        label = std::to_string(index + 1) + " ";  // one key per item: 1 to 9
    }
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) {
            label += '?';  // a tab would start an accelerator, a line feed a second line
            continue;
        }
        label += c;
        if (c == '&') {
            label += '&';
        }
    }
    return label;
}
