// The frame's client window: the video view on top, the controls below.
#pragma once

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

    ControlsPanel* controlsPanel;
    VideoView* videoView;

private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);
};
