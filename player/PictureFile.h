// Where the S key saves the picture shown: the user's pictures folder, a
// name made of the movie's and the picture's time, never over another file.
#pragma once

#include <wx/string.h>

#include <cstdint>

class PictureFile {
public:
    // "<movie name>_<hh>-<mm>-<ss>.<mmm>.png" for the picture at `time`
    // seconds of the movie at `moviePath`.
    static wxString fileName(const wxString& moviePath, double time);
    // `folder`/`name`, or with " (2)", " (3)"... before ".png" when that
    // file exists already.
    static wxString freePath(const wxString& folder, const wxString& name);
    // `xdg-user-dir PICTURES` when it names a folder other than the home
    // folder, else ~/Pictures.
    static wxString picturesFolder();
    // Writes `rgb` (width x height, 3 bytes a pixel, rows top first) as a
    // PNG at `path`, through a temporary file beside it, creating the folder
    // when missing. False when it could not be written.
    static bool save(const uint8_t* rgb, int width, int height, const wxString& path);
};
