// What the user chose in the menus, kept between runs in
// $XDG_CONFIG_HOME/zarn-player/settings: a header line, then "key=value"
// lines. Keys this version does not know are kept as they are.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class Settings {
public:
    static constexpr const char* HEADER = "zarn-player settings 1";
    // Playback > Resume Where I Left Off ("on" or "off"; on by default).
    static constexpr const char* RESUME = "resume";

    using Warn = std::function<void(const std::string&)>;
    explicit Settings(std::string file, Warn warn = {});
    // $XDG_CONFIG_HOME/zarn-player/settings; empty without a home folder.
    static std::string defaultFile();

    // The value kept for `key`, or `fallback` when none is (or the file is
    // damaged or not ours, told once per run).
    bool getBool(const std::string& key, bool fallback);
    // Keeps `value` for `key`: reads the file again and replaces it whole.
    // False, with one warning per run, when it cannot be written.
    bool setBool(const std::string& key, bool value);

private:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The file's pairs, in order; false (and empty) when there is no good file.
    bool load(Pairs* pairs);

    std::string file;
    Warn warn;
    bool warnedLoad = false;
    bool warnedWrite = false;
};
