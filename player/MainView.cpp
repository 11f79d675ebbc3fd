/*
 * Lays out the player window with two children, a video view and the controls panel: either
 * stacked, with the controls below the picture, or in overlay mode, with the picture filling the
 * window and the controls laid over its bottom edge. In overlay mode each pointer move shows and
 * raises the controls and restarts a one-shot timer. When the timer fires with the pointer outside
 * the panel, the controls and the pointer are hidden and keyboard focus is taken back to the
 * video. Every change of visibility or mode ends in SendSizeEvent, so OnSize recomputes the
 * layout.
 */
#include "MainView.h"

#include <wx/cursor.h>
#include <wx/utils.h>


#include "Controller.h"
#include "ControlsPanel.h"
#include "VideoView.h"

wxIMPLEMENT_CLASS(MainView, wxWindow);

wxBEGIN_EVENT_TABLE(MainView, wxWindow)
    EVT_ERASE_BACKGROUND(MainView::OnEraseBackground)
    EVT_SIZE(MainView::OnSize)
wxEND_EVENT_TABLE()

MainView::MainView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   const wxString& name)
    : wxWindow(parent, id, pos, size, style, name), controlsPanel(nullptr), videoView(nullptr), hideTimer(this)
{
    // hideTimer has this window as its owner, so its events arrive here.
    Bind(wxEVT_TIMER, &MainView::OnHideTimer, this);
    controlsPanel = new ControlsPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER);
    // An RGBA, double-buffered format with a 16-bit depth buffer; the list ends with 0.
    const int attributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, 0};
    videoView = new VideoView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER, "VideoView",
                              attributes, wxNullPalette);
}

MainView::~MainView()
{
    // The Controller must not reach the children once they are gone (a time
    // event may still be queued when the window closes).
    Controller& controller = Controller::get();
    if (controller.mainView == this) {
        controller.mainView = nullptr;
    }
}

void MainView::showControls(bool show)
{
    if (controlsPanel == nullptr || controlsPanel->IsShown() == show) {
        return;
    }
    controlsPanel->Show(show);
    // Sending a size event reruns OnSize, which gives the video the space the panel frees or
    // takes.
    SendSizeEvent();
}

void MainView::showNotice(const wxString& text)
{
    if (videoView != nullptr) {
        videoView->onScreen().showNotice(text);
    }
}

void MainView::setOverlayControls(bool overlay)
{
    overlayControls = overlay;
    // Switching mode cancels a pending hide and shows the pointer again, so neither stays hidden
    // into the other mode.
    hideTimer.Stop();
    showPointer(true);
    SendSizeEvent();
}

void MainView::pointerMoved()
{
    if (!overlayControls || controlsPanel == nullptr) {
        return;
    }
    showPointer(true);
    if (!controlsPanel->IsShown()) {
        controlsPanel->Show(true);
        SendSizeEvent();
    }
    controlsPanel->Raise();
    // Each move restarts the one-shot timer, so the controls hide CONTROLS_HIDE_MS after the last
    // movement.
    hideTimer.StartOnce(CONTROLS_HIDE_MS);
}

void MainView::OnHideTimer(wxTimerEvent&)
{
    if (!overlayControls || controlsPanel == nullptr) {
        return;
    }
    if (controlsPanel->GetScreenRect().Contains(wxGetMousePosition())) {
        hideTimer.StartOnce(CONTROLS_HIDE_MS);  // in use: stay
        return;
    }
    // The keys must not be left on a hidden control.
    wxWindow* focus = FindFocus();
    // Focus on the panel or any of its buttons and sliders is handed to the video, whose keys keep
    // working.
    if (focus != nullptr && (focus == controlsPanel || controlsPanel->IsDescendant(focus))) {
        videoView->SetFocus();
    }
    controlsPanel->Show(false);
    SendSizeEvent();
    showPointer(false);
}

void MainView::showPointer(bool show)
{
    if (videoView != nullptr) {
        videoView->SetCursor(show ? wxNullCursor : wxCursor(wxCURSOR_BLANK));
    }
}

// Left empty so the window's own background is never erased; the children cover its whole area.
void MainView::OnEraseBackground(wxEraseEvent&)
{
}

void MainView::OnSize(wxSizeEvent& event)
{
    if (videoView != nullptr && controlsPanel != nullptr) {
        const wxSize size = event.GetSize();
        if (!controlsPanel->IsShown()) {
            videoView->SetSize(0, 0, size.GetWidth(), size.GetHeight(), wxSIZE_AUTO);
            event.Skip();
            return;
        }
        // Overlay mode keeps the panel's current height and pins it to the bottom edge, raised so
        // the video does not draw over it.
        if (overlayControls) {
            // The picture keeps the whole screen; the controls lie over it.
            videoView->SetSize(0, 0, size.GetWidth(), size.GetHeight(), wxSIZE_AUTO);
            const int panelHeight = controlsPanel->GetSize().GetHeight();
            controlsPanel->SetSize(0, size.GetHeight() - panelHeight, size.GetWidth(), panelHeight, wxSIZE_AUTO);
            controlsPanel->Raise();
            event.Skip();
            return;
        }
        // Stacked mode gives the video the height above the panel, then places the panel at the
        // video's actual height, read back after sizing, so the two meet without a gap or an
        // overlap.
        int panelHeight = controlsPanel->GetSize().GetHeight();
        videoView->SetSize(0, 0, size.GetWidth(), size.GetHeight() - panelHeight, wxSIZE_AUTO);
        panelHeight = controlsPanel->GetSize().GetHeight();
        const int videoHeight = videoView->GetSize().GetHeight();
        controlsPanel->SetSize(0, videoHeight, size.GetWidth(), panelHeight, wxSIZE_AUTO);
    }
    event.Skip();
}
