// The movies opened last, most recent first, for File > Open Recent; kept in
// $XDG_STATE_HOME/zarn-player/recent (a header line, then one path a line).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class RecentFiles {
public:
    static constexpr const char* HEADER = "zarn-player recent 1";
    static constexpr size_t MAX_FILES = 10;

    using Warn = std::function<void(const std::string&)>;
    explicit RecentFiles(std::string file, Warn warn = {});
    // $XDG_STATE_HOME/zarn-player/recent; empty without a home folder.
    static std::string defaultFile();

    // The list as the file has it now (empty when the file is missing,
    // damaged or not ours; told once per run). Each change reads the file
    // again, so players running side by side keep one list.
    std::vector<std::string> list();
    // `path` (made absolute) goes to the top; the list keeps MAX_FILES.
    void add(const std::string& path);
    void remove(const std::string& path);
    void clear();

    // The menu label of the entry at `index` (0 first): its number as the
    // item's key (1 to 9), then the path with the toolkit's mnemonic sign
    // doubled and control characters shown as "?".
    static std::string menuLabel(size_t index, const std::string& path);

private:
    void write(const std::vector<std::string>& paths);

    std::string file;
    Warn warn;
    bool warnedLoad = false;
    bool warnedWrite = false;
};
