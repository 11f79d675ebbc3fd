// Where each movie was left off, so that opening it again starts there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StateFile.h"

// A movie as the store knows it: the same path with another size or
// modification time is another movie (the file was replaced or edited).
struct MovieIdentity {
    std::string path;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const MovieIdentity&) const = default;
    // The identity of the file at `path` (made absolute); false when it
    // cannot be read.
    static bool of(const std::string& path, MovieIdentity* identity);
};

// One file, $XDG_STATE_HOME/zarn-player/resume: a header line, then one line
// per movie, the most recently left first, at most MAX_MOVIES. Each change
// reads the file again and replaces it whole, so two players running at once
// lose nothing but the same movie's older position. A damaged file, or one
// the player did not write, is ignored (with one warning) and replaced by the
// next change.
class ResumeStore {
public:
    static constexpr const char* HEADER = "zarn-player resume 1";
    static constexpr size_t MAX_MOVIES = 200;
    // Movies shorter than this start at the beginning.
    static constexpr double MIN_DURATION_SECONDS = 60.0;
    // Nor is a position in the first or last 5 % kept.
    static constexpr double EDGE_FRACTION = 0.05;

    using Warn = std::function<void(const std::string&)>;
    // `file` is the store's file; warnings go to `warn` (standard error by
    // default).
    explicit ResumeStore(std::string file, Warn warn = {});
    // $XDG_STATE_HOME/zarn-player/resume; empty without a home folder.
    static std::string defaultFile();

    // Whether a movie of `duration` seconds left at `position` is resumed.
    static bool worthResuming(double position, double duration);

    // The position to start `movie` at; false when none is kept or the kept
    // one is not worth resuming for a movie of `duration` seconds.
    bool find(const MovieIdentity& movie, double duration, double* position);
    // Keeps `position` for `movie`, or forgets the movie when the position is
    // not worth resuming (watched to the end, or barely begun). False, with
    // one warning, when the file cannot be written.
    bool leave(const MovieIdentity& movie, double position, double duration);

    // A movie's entry, as kept in the file.
    struct Entry {
        MovieIdentity movie;
        double position = 0.0;
    };
    // Reads the file; `entries` is empty unless the result is LOAD_GOOD.
    StateFile::LoadResult load(std::vector<Entry>* entries);

private:
    // load, with one warning per run for a file that is not good.
    StateFile::LoadResult loadTelling(std::vector<Entry>* entries);

    std::string file;
    Warn warn;
    // Each problem is told once per run, not at every open.
    bool warnedLoad = false;
    bool warnedWrite = false;
};
