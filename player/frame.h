// The program's top-level window with its menus.
#pragma once

#include <wx/frame.h>

#include <string>
#include <vector>

class wxMenu;

class frame : public wxFrame {
    wxDECLARE_CLASS(frame);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_FRAME = 10000,
        ID_EXIT = 10002,
        ID_ABOUT = 10003,
        ID_MAIN_VIEW = 10004,
        ID_OPEN_VIDEO = 10005,
        ID_PLAY = 10007,
        ID_PAUSE = 10008,
        ID_STOP = 10009,
        ID_CLOSE_VIDEO = 10012,
        // File > Open Recent, its Clear and its entries (most recent first).
        ID_OPEN_RECENT = 10100,
        ID_CLEAR_RECENT = 10101,
        ID_RECENT_FIRST = 10110,
        ID_RECENT_LAST = ID_RECENT_FIRST + 9,
        // Playback > Resume Where I Left Off.
        ID_RESUME = 10102,
        // Playback > Audio Track: None, then one item per track.
        ID_AUDIO_TRACK_MENU = 10103,
        ID_AUDIO_TRACK_NONE = 10199,
        ID_AUDIO_TRACK_FIRST = 10200,
        ID_AUDIO_TRACK_LAST = ID_AUDIO_TRACK_FIRST + 1023,  // the format's most tracks
    };

    frame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
          long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();
    // Fills File > Open Recent with `paths` (most recent first) and Clear.
    void showRecentMovies(const std::vector<std::string>& paths);
    // Fills Playback > Audio Track with None and `labels` (one per track).
    void showAudioTracks(const std::vector<wxString>& labels);

private:
    void OnOpenVideoClick(wxCommandEvent& event);
    void OnCloseVideoClick(wxCommandEvent& event);
    void OnCloseVideoUpdate(wxUpdateUIEvent& event);
    void OnExitClick(wxCommandEvent& event);
    void OnPlayClick(wxCommandEvent& event);
    void OnPlayUpdate(wxUpdateUIEvent& event);
    void OnPauseClick(wxCommandEvent& event);
    void OnPauseUpdate(wxUpdateUIEvent& event);
    void OnStopClick(wxCommandEvent& event);
    void OnStopUpdate(wxUpdateUIEvent& event);
    void OnAboutClick(wxCommandEvent& event);
    void OnRecentClick(wxCommandEvent& event);
    void OnClearRecentClick(wxCommandEvent& event);
    void OnClearRecentUpdate(wxUpdateUIEvent& event);
    void OnResumeClick(wxCommandEvent& event);
    void OnResumeUpdate(wxUpdateUIEvent& event);
    void OnAudioTrackClick(wxCommandEvent& event);
    void OnAudioTrackUpdate(wxUpdateUIEvent& event);
    // The window's keys, before any control sees them (see keyBindings).
    void OnCharHook(wxKeyEvent& event);

public:
    // What a key does: one of the actions below, or nothing (-1).
    enum KeyAction {
        KEY_NONE = -1,
        KEY_PLAY_PAUSE,
        KEY_SEEK_BACK,
        KEY_SEEK_FORWARD,
        KEY_SEEK_START,
        KEY_FULL_SCREEN,
        KEY_LEAVE_FULL_SCREEN,
        KEY_OPEN,
        KEY_CLOSE,
        KEY_EXIT,
        KEY_MUTE,
        KEY_VOLUME_UP,
        KEY_VOLUME_DOWN,
        KEY_NEXT_PICTURE,
        KEY_PREVIOUS_PICTURE,
        KEY_SAVE_PICTURE,
        KEY_STATISTICS,
    };
    static KeyAction keyAction(int keyCode, int modifiers);
    // Seconds the Left and Right keys seek.
    static constexpr double SEEK_STEP_SECONDS = 5.0;

private:
    wxMenu* recentMenu = nullptr;
    wxMenu* audioTrackMenu = nullptr;
};
