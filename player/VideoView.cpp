/*
 * Shows the Player's frames on an OpenGL canvas and accepts dropped movie files. Paints, idle
 * turns and showWaitingFrame all reach the Player through the Controller singleton, and each
 * either draws at once or asks for a paint. draw is the one place that renders and swaps. The
 * on-screen display asks for a paint through the callback given at construction.
 */
#include "VideoView.h"

#include <wx/dcclient.h>
#include <wx/filename.h>

#include "Controller.h"
#include "MainView.h"

wxIMPLEMENT_CLASS(VideoView, wxGLCanvas);

wxBEGIN_EVENT_TABLE(VideoView, wxGLCanvas)
    EVT_ERASE_BACKGROUND(VideoView::OnEraseBackground)
    EVT_PAINT(VideoView::OnPaint)
    EVT_IDLE(VideoView::OnIdle)
    EVT_SIZE(VideoView::OnSize)
    EVT_LEFT_DCLICK(VideoView::OnDoubleClick)
    EVT_MOTION(VideoView::OnMotion)
wxEND_EVENT_TABLE()

VideoView::VideoView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name, const int* attributes, const wxPalette& palette)
    : wxGLCanvas(parent, id, attributes, pos, size, style, name, palette)
{
    SetDropTarget(new MovieDropTarget);
    // Refresh(false) queues a paint without erasing, so a change in the notice or the statistics
    // is drawn by the next OnPaint.
    osd = std::make_unique<OnScreenDisplay>([this] { Refresh(false); });
}

// Left empty so the background is not erased before each paint; draw clears with glClear itself.
void VideoView::OnEraseBackground(wxEraseEvent&)
{
}

void VideoView::OnPaint(wxPaintEvent& event)
{
    // wxWidgets requires a wxPaintDC in a paint handler even when nothing draws through it.
    wxPaintDC dc(this);
    Player* player = Controller::get().player.get();
    if (player != nullptr) {
        // A frame published since the last wake-up is taken here too.
        player->isFrameReady();
        draw(*player);
    }
    event.Skip();
}

void VideoView::draw(Player& player)
{
    // The Player's GL context must be current before any gl call below.
    SetCurrent(player.getContext());
    // Read before rendering, so frameShown is called after the swap only when this draw showed a
    // frame that was waiting.
    const bool newFrame = player.hasFrameToDraw();
    glClear(GL_COLOR_BUFFER_BIT);
    const wxSize size = GetClientSize();
    if (player.isInitialised()) {
        player.render(size.GetWidth(), size.GetHeight());
        player.drawOverlay(0, osd->noticeOverlay(size.GetWidth(), size.GetHeight()), size.GetWidth(),
                           size.GetHeight());
        player.drawOverlay(1, osd->statisticsOverlay(size.GetWidth(), size.GetHeight()), size.GetWidth(),
                           size.GetHeight());
    }
    SwapBuffers();
    if (newFrame) {
        player.frameShown();
    }
}

void VideoView::showWaitingFrame()
{
    Player* player = Controller::get().player.get();
    if (player == nullptr || !IsShownOnScreen()) {
        return;  // the next paint takes the frame
    }
    player->pulse();
    if (player->isFrameReady()) {
        draw(*player);
    }
}

// Idle turns come only after other events: the GUI thread sleeps in between.
// New frames arrive through showWaitingFrame; this catches one that was
// published before the Player could be told (the first frame of a movie).
void VideoView::OnIdle(wxIdleEvent&)
{
    Player* player = Controller::get().player.get();
    if (player != nullptr) {
        player->pulse();
        if (player->isFrameReady()) {
            // Asks for a paint instead of drawing here; OnPaint then draws the frame.
            Refresh(false);
        }
    }
}

void VideoView::OnDoubleClick(wxMouseEvent& event)
{
    Controller::get().toggleFullScreen();
    event.Skip();
}

void VideoView::OnMotion(wxMouseEvent& event)
{
    if (MainView* view = dynamic_cast<MainView*>(GetParent())) {
        view->pointerMoved();
    }
    event.Skip();
}

void VideoView::OnSize(wxSizeEvent& event)
{
    Refresh(true);
    event.Skip();
}

bool MovieDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames)
{
    const wxString path = moviePath(filenames);
    if (path.empty()) {
        Controller::get().refuseDrop(filenames);
        return false;
    }
    Controller::get().openVideo(path);
    return true;
}

wxString MovieDropTarget::moviePath(const wxArrayString& filenames)
{
    if (filenames.GetCount() != 1) {
        return wxString();
    }
    wxString volume;
    wxString path;
    wxString name;
    wxString extension;
    bool hasExtension = false;
    wxFileName::SplitPath(filenames[0], &volume, &path, &name, &extension, &hasExtension, wxPATH_NATIVE);
    // The comparison is in lower case, so "ZRN" is accepted. A name such as movie.zrn.txt has the
    // extension txt and is refused.
    if (extension.Lower() != "zrn") {
        return wxString();
    }
    wxFileName file(volume, path, name, extension, wxPATH_NATIVE);
    return file.GetFullPath(wxPATH_NATIVE);
}
