// The player's own files between runs: where they live (the XDG base
// directories), how a file is read within a size limit and written whole or
// not at all, and how a path is kept on one line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class StateFile {
public:
    // $XDG_STATE_HOME/zarn-player (what the player remembers: positions,
    // recent movies) and $XDG_CONFIG_HOME/zarn-player (what the user chose).
    // A variable that is unset, empty or not an absolute path counts as
    // unset, as the XDG rules say: ~/.local/state and ~/.config. Empty when
    // neither the variable nor HOME gives a folder.
    static std::string stateFolder();
    static std::string configFolder();

    enum ReadResult { READ_OK, READ_MISSING, READ_FAILED, READ_TOO_LARGE };
    // Reads the whole file into `text`, refusing one above `limit` bytes (a
    // state file the player wrote is far smaller; a larger one is not ours).
    static ReadResult read(const std::string& path, size_t limit, std::string* text);

    // A file of lines under a header line naming what it holds and its
    // version (for example "zarn-player resume 1"). A file that does not
    // start with the header is foreign (also one above `limit` bytes); one
    // cut short inside the header or whose last line has no end is damaged.
    enum LoadResult { LOAD_GOOD, LOAD_MISSING, LOAD_DAMAGED, LOAD_FOREIGN, LOAD_UNREADABLE };
    static LoadResult readLines(const std::string& path, const std::string& header, size_t limit,
                                std::vector<std::string>* lines);
    // What a load result means, for a warning: "damaged", "not one of ours"
    // or "unreadable".
    static const char* describe(LoadResult result);
    // writeAtomically of the header and the lines, each ended by a line feed.
    static bool writeLines(const std::string& path, const std::string& header,
                           const std::vector<std::string>& lines, std::string* error);

    // Replaces the file with `text` as a whole: written to a new file beside
    // it, flushed to the disk, then renamed over it, so a crash or a full
    // disk leaves the old file or the new one, never half of either. Makes
    // the folder (and its parents) when missing. On failure returns false
    // and puts the reason in `error`.
    static bool writeAtomically(const std::string& path, const std::string& text, std::string* error);

    // A path on one line: backslash, line feed and carriage return become
    // \\, \n and \r. unescape gives false for any other escape or a lone
    // trailing backslash.
    static std::string escape(const std::string& path);
    static bool unescape(const std::string& line, std::string* path);

    // Writes "zarn-player: warning: <message>" to standard error.
    static void warn(const std::string& message);
};
