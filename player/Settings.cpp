/*
 * Keeps on/off settings as key=value lines after a header in the config folder's settings file.
 * getBool and setBool each reload the whole file first. setBool changes or appends its key and
 * rewrites every pair, so keys it does not know about survive. Load and write problems are each
 * warned about once per object.
 */
#include "Settings.h"

#include "StateFile.h"

namespace {

constexpr size_t FILE_LIMIT = 64 * 1024;

// Keys may use only lowercase ASCII letters, digits, '-', '_' and '.'; any other character makes
// the file count as damaged.
bool validKey(const std::string& key)
{
    if (key.empty()) {
        return false;
    }
    for (const char c : key) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace

Settings::Settings(std::string file, Warn warn) : file(std::move(file)), warn(std::move(warn))
{
    if (!this->warn) {
        this->warn = StateFile::warn;
    }
}

std::string Settings::defaultFile()
{
    const std::string folder = StateFile::configFolder();
    return folder.empty() ? std::string() : folder + "/settings";
}

bool Settings::load(Pairs* pairs)
{
    pairs->clear();
    if (file.empty()) {
        return false;
    }
    std::vector<std::string> lines;
    StateFile::LoadResult result = StateFile::readLines(file, HEADER, FILE_LIMIT, &lines);
    if (result == StateFile::LOAD_GOOD) {
        for (const std::string& line : lines) {
            // The split is at the first '=', so "a=b=c" has the key "a" and the value "b=c", and
            // an empty value is allowed.
            const size_t equals = line.find('=');
            if (equals == std::string::npos || !validKey(line.substr(0, equals))) {
                pairs->clear();
                result = StateFile::LOAD_DAMAGED;
                break;
            }
            pairs->emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    if (result != StateFile::LOAD_GOOD && result != StateFile::LOAD_MISSING && !warnedLoad) {
        warnedLoad = true;
        warn(std::string("the settings file ") + file + " is " + StateFile::describe(result) +
             ", so the defaults hold");
    }
    // A missing file also returns false, but without a warning.
    return result == StateFile::LOAD_GOOD;
}

bool Settings::getBool(const std::string& key, bool fallback)
{
    Pairs pairs;
    load(&pairs);
    for (const auto& [name, value] : pairs) {
        if (name == key) {
            // Values other than "on" and "off" are skipped, so a later duplicate of the key may
            // still decide.
            if (value == "on") {
                return true;
            }
            if (value == "off") {
                return false;
            }
        }
    }
    return fallback;
}

bool Settings::setBool(const std::string& key, bool value)
{
    Pairs pairs;
    load(&pairs);
    bool found = false;
    // Every duplicate of the key is updated, not only the first.
    for (auto& [name, text] : pairs) {
        if (name == key) {
            text = value ? "on" : "off";
            found = true;
        }
    }
    if (!found) {
        pairs.emplace_back(key, value ? "on" : "off");
    }
    std::vector<std::string> lines;
    for (const auto& [name, text] : pairs) {
        lines.push_back(name + "=" + text);
    }
    std::string error;
    // After a damaged load the pairs are empty, so the rewrite replaces the file with this key
    // alone.
    if (file.empty() || !StateFile::writeLines(file, HEADER, lines, &error)) {
        if (!warnedWrite) {
            warnedWrite = true;
            warn("the settings are not kept: " + (file.empty() ? std::string("there is no home folder") : error));
        }
        return false;
    }
    return true;
}
