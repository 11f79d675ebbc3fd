/*
 * Names a saved frame after its movie and time, finds a free file name and the user's pictures
 * folder, and writes RGB pixels to a PNG file.
 */
#include "PictureFile.h"

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cmath>
#include <cstring>

wxString PictureFile::fileName(const wxString& moviePath, double time)
{
    // No hidden picture for a hidden movie.
    wxString movie = wxFileName(moviePath).GetName();
    while (movie.StartsWith(".")) {
        movie.Remove(0, 1);
    }
    // A negative or non-finite time counts as 0. For a movie named "movie", 3725.4567 s gives
    // millis 3725457 and the name "movie_01-02-05.457.png".
    const int64_t millis = std::isfinite(time) && time > 0.0 ? static_cast<int64_t>(std::llround(time * 1000.0)) : 0;
    const int64_t seconds = millis / 1000;
    return wxString::Format("%s_%02lld-%02lld-%02lld.%03lld.png", movie.empty() ? wxString("picture") : movie,
                            static_cast<long long>(seconds / 3600), static_cast<long long>((seconds % 3600) / 60),
                            static_cast<long long>(seconds % 60), static_cast<long long>(millis % 1000));
}

wxString PictureFile::freePath(const wxString& folder, const wxString& name)
{
    wxFileName file(folder, name);
    const wxString stem = file.GetName();
    // Counts up from 2 until a name is free: "a.png" becomes "a (2).png", then "a (3).png".
    for (int n = 2; file.Exists(); ++n) {
        file.SetName(wxString::Format("%s (%d)", stem, n));
    }
    return file.GetFullPath();
}

wxString PictureFile::picturesFolder()
{
    const wxString home = wxGetHomeDir();
    wxArrayString output;
    wxArrayString errors;
    // The user's own folder name ("Bilder", "Images"...) comes from there.
    const wxLogNull quiet;
    if (wxExecute("xdg-user-dir PICTURES", output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE) == 0 &&
        !output.empty()) {
        const wxString folder = output[0].Strip(wxString::both);
        // A result equal to the home folder itself is not used. Then, as when the command fails or
        // prints nothing, ~/Pictures is returned.
        if (!folder.empty() && wxFileName::DirName(folder).GetFullPath() != wxFileName::DirName(home).GetFullPath()) {
            return folder;
        }
    }
    return wxFileName(home, "Pictures").GetFullPath();
}

bool PictureFile::save(const uint8_t* rgb, int width, int height, const wxString& path)
{
    if (rgb == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    const wxLogNull quiet;  // a failure is told by the result
    const wxFileName target(path);
    // wxPATH_MKDIR_FULL also creates missing parent folders.
    if (!wxFileName::Mkdir(target.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
        return false;
    }
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxImage image(width, height, false);
    // rgb must hold width*height*3 bytes, the layout of wxImage's own data.
    std::memcpy(image.GetData(), rgb, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // Half a file is never left under the picture's name.
    const wxString partial = path + ".part";
    if (!image.SaveFile(partial, wxBITMAP_TYPE_PNG)) {
        wxRemoveFile(partial);
        return false;
    }
    // With overwrite off, the rename fails if `path` already exists, and the partial file is then
    // removed.
    if (!wxRenameFile(partial, path, false)) {
        wxRemoveFile(partial);
        return false;
    }
    return true;
}
