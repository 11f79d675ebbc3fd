// The frame's client window: the video view on top, the controls below.
#pragma once

#include <wx/timer.h>
#include <wx/window.h>

class ControlsPanel;
class VideoView;

class MainView : public wxWindow {
    wxDECLARE_CLASS(MainView);
    wxDECLARE_EVENT_TABLE();

public:
    MainView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
             const wxString& name);
    ~MainView() override;

    // Shows or hides the controls under the video (hidden in full screen,
    // where the video takes the whole window).
    void showControls(bool show);
    // Writes `text` over the picture for a moment (it fades after about a
    // second and a half); a new notice replaces the one shown.
    void showNotice(const wxString& text);
    // In full screen the controls lie over the bottom of the picture: they
    // appear when the pointer moves and hide, with the pointer, after
    // CONTROLS_HIDE_MS without a move (not while the pointer is on them).
    void setOverlayControls(bool overlay);
    bool hasOverlayControls() const { return overlayControls; }
    void pointerMoved();
    static constexpr int CONTROLS_HIDE_MS = 2000;

    ControlsPanel* controlsPanel;
    VideoView* videoView;

private:
    void OnHideTimer(wxTimerEvent& event);
    void showPointer(bool show);

    bool overlayControls = false;
    wxTimer hideTimer;

    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);
};
