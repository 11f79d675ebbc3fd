// The OpenGL canvas that shows the video, and the drop target on it.
#pragma once

#include <GL/glew.h>

#include <wx/dnd.h>
#include <wx/glcanvas.h>

#include <memory>

#include "OnScreenDisplay.h"

class Player;

class VideoView : public wxGLCanvas {
    wxDECLARE_CLASS(VideoView);
    wxDECLARE_EVENT_TABLE();

public:
    VideoView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
              const wxString& name, const int* attributes, const wxPalette& palette);

    // Draws the frame waiting in the Player at once, if one is waiting and
    // the view is on the screen (called when the codec has published one).
    void showWaitingFrame();
    // The notice and statistics drawn over the picture.
    OnScreenDisplay& onScreen() { return *osd; }
    // The keys act on the whole window; Tab skips the picture.
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnDoubleClick(wxMouseEvent& event);
    // In full screen a move of the pointer brings the controls back.
    void OnMotion(wxMouseEvent& event);
    // Clears to black and has the Player draw its picture, then swaps.
    void draw(Player& player);

    std::unique_ptr<OnScreenDisplay> osd;
};

// Opens a single dropped .zrn file.
class MovieDropTarget : public wxFileDropTarget {
public:
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

    // The path to open for a drop of `filenames`: exactly one name with the
    // extension "zrn" in any case; empty when the drop is refused.
    static wxString moviePath(const wxArrayString& filenames);
};
