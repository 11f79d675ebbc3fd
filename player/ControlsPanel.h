// The transport strip under the video: times, timeline slider and buttons.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstdint>

class ControlsPanel : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(ControlsPanel);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_SLIDER = 10001,
        ID_PLAY_BUTTON = 10002,
        ID_PAUSE_BUTTON = 10003,
        ID_STOP_BUTTON = 10004,
        ID_CURRENT_TIME = 10010,
        ID_DURATION = 10011,
        // Beyond the ids the menus use.
        ID_MUTE_BUTTON = 10050,
        ID_VOLUME_SLIDER = 10051,
    };

    // Slider units per second of playback (microseconds) for videos that fit
    // the slider's range, that is up to SLIDER_MAX_UNITS microseconds.
    static constexpr double SLIDER_UNITS_PER_SECOND = 1000000.0;
    // The largest end of the slider's range. The toolkit derives its page step
    // as (max - min + 9) / 10 in int; this keeps that sum inside int.
    static constexpr int32_t SLIDER_MAX_UNITS = 2147483647 - 9;
    // Time the slider's line step (a wheel notch) moves, in seconds.
    static constexpr double SLIDER_LINE_SECONDS = 5.0;
    // The timeline's shortest length, in pixels.
    static constexpr int TIMELINE_MIN_WIDTH = 200;

    ControlsPanel();
    ControlsPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = wxNO_BORDER);

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxNO_BORDER);
    void CreateControls();

    static wxBitmap GetBitmapResource(const wxString& name);

    void clearTimes();
    void setCurrentTime(double time);
    void setDuration(double duration);
    // Shows the sound's volume (0 to 100) and whether it is muted.
    void showVolume(int volume, bool muted);
    // True while the user holds the slider's thumb: time updates then leave
    // the slider where the user has it.
    bool isThumbHeld() const { return thumbHeld; }

    // "hh:mm:ss" of a number of seconds, truncated toward zero.
    static wxString timeText(double seconds);
    // Slider units per second for a video of `duration` seconds: microseconds
    // while the whole duration fits the slider, otherwise as many units as fit.
    static double sliderUnitsPerSecond(double duration);
    // The end of the slider's range for a video of `duration` seconds: at
    // least 1 (an empty range gives the toolkit no page step) and at most
    // SLIDER_MAX_UNITS.
    static int32_t sliderRangeEnd(double duration, double unitsPerSecond);
    // Seconds to slider units, truncated toward zero and kept in 32 bits.
    static int32_t toSliderUnits(double seconds, double unitsPerSecond);
    static double fromSliderUnits(int32_t position, double unitsPerSecond);

private:
    void OnSliderThumbTrack(wxScrollEvent& event);
    void OnSliderThumbRelease(wxScrollEvent& event);
    void OnSliderStep(wxScrollEvent& event);
    void OnSliderUpdate(wxUpdateUIEvent& event);
    // The wheel over the timeline seeks by SLIDER_LINE_SECONDS a notch from
    // the playing time; the toolkit's own handling would move the thumb alone.
    void OnSliderWheel(wxMouseEvent& event);
    void OnMuteClick(wxCommandEvent& event);
    void OnVolumeChange(wxCommandEvent& event);
    // A speaker, crossed out when muted, drawn for the mute button.
    static wxBitmap speakerBitmap(bool muted);
    void OnPlayClick(wxCommandEvent& event);
    void OnPlayUpdate(wxUpdateUIEvent& event);
    void OnPauseClick(wxCommandEvent& event);
    void OnPauseUpdate(wxUpdateUIEvent& event);
    void OnStopClick(wxCommandEvent& event);
    void OnStopUpdate(wxUpdateUIEvent& event);
    // Enables or disables the control of `event`; one disabled while it has
    // the keyboard focus hands the focus to the picture first, or the
    // window's keys (Space and the rest) would reach nothing.
    void enableControl(wxUpdateUIEvent& event, bool enable);

    // Scale of the slider for the current duration (see sliderUnitsPerSecond).
    double unitsPerSecond = SLIDER_UNITS_PER_SECOND;
    bool thumbHeld = false;
};
