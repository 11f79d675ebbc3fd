/*
 * Builds and drives the playback control strip: a time row with the current time, a timeline
 * slider and the duration, and a button row with play, pause, stop, mute and a volume slider. User
 * actions go straight to the Controller singleton (seek, seekBy, play, pause, stop, toggleMute,
 * setVolume), and the Controller's side pushes state back through setDuration, setCurrentTime,
 * clearTimes and showVolume. Update-UI events enable the slider and transport buttons from the
 * Controller's hasVideo, canPlay, canPause and canStop. The slider counts in integer units whose
 * scale, unitsPerSecond, is set by setDuration so the whole movie fits a 32-bit range, and every
 * conversion in setCurrentTime and the seek handlers uses that same scale. Controls are found
 * again by id with FindWindow rather than kept as members.
 */
#include "ControlsPanel.h"

#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Controller.h"
#include "MainView.h"
#include "VideoView.h"
#include "resources.h"

wxIMPLEMENT_DYNAMIC_CLASS(ControlsPanel, wxPanel);

// Dragging the thumb seeks on every step and marks the thumb as held, and the release seeks once
// more and clears the mark. Line, page, top and bottom scrolls seek to the slider's new position.
// The update-UI entries enable or disable the slider and transport buttons on each idle pass.
wxBEGIN_EVENT_TABLE(ControlsPanel, wxPanel)
    EVT_COMMAND_SCROLL_THUMBTRACK(ID_SLIDER, ControlsPanel::OnSliderThumbTrack)
    EVT_COMMAND_SCROLL_THUMBRELEASE(ID_SLIDER, ControlsPanel::OnSliderThumbRelease)
    EVT_COMMAND_SCROLL_LINEUP(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_COMMAND_SCROLL_LINEDOWN(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_COMMAND_SCROLL_PAGEUP(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_COMMAND_SCROLL_PAGEDOWN(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_COMMAND_SCROLL_TOP(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_COMMAND_SCROLL_BOTTOM(ID_SLIDER, ControlsPanel::OnSliderStep)
    EVT_UPDATE_UI(ID_SLIDER, ControlsPanel::OnSliderUpdate)
    EVT_BUTTON(ID_PLAY_BUTTON, ControlsPanel::OnPlayClick)
    EVT_UPDATE_UI(ID_PLAY_BUTTON, ControlsPanel::OnPlayUpdate)
    EVT_BUTTON(ID_PAUSE_BUTTON, ControlsPanel::OnPauseClick)
    EVT_UPDATE_UI(ID_PAUSE_BUTTON, ControlsPanel::OnPauseUpdate)
    EVT_BUTTON(ID_STOP_BUTTON, ControlsPanel::OnStopClick)
    EVT_UPDATE_UI(ID_STOP_BUTTON, ControlsPanel::OnStopUpdate)
    EVT_BUTTON(ID_MUTE_BUTTON, ControlsPanel::OnMuteClick)
    EVT_SLIDER(ID_VOLUME_SLIDER, ControlsPanel::OnVolumeChange)
wxEND_EVENT_TABLE()

ControlsPanel::ControlsPanel() = default;

// Two-step creation is also possible: the default constructor leaves the window uncreated for a
// later Create.
ControlsPanel::ControlsPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                             long style)
{
    Create(parent, id, pos, size, style);
}

bool ControlsPanel::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long style)
{
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    // SetSizeHints gives the panel the sizer's minimum size, including the timeline's
    // TIMELINE_MIN_WIDTH, and fits the panel to it; MainView reads that height back when it lays
    // out the window.
    if (GetSizer() != nullptr) {
        GetSizer()->SetSizeHints(this);
    }
    return true;
}

void ControlsPanel::CreateControls()
{
    // Two rows: the times around the timeline above, the transport and sound controls below.
    wxBoxSizer* rows = new wxBoxSizer(wxVERTICAL);
    SetSizer(rows);

    wxBoxSizer* timeRow = new wxBoxSizer(wxHORIZONTAL);
    rows->Add(timeRow, 0, wxGROW | wxALL, 5);

    wxStaticText* currentTime = new wxStaticText(this, ID_CURRENT_TIME, _("--:--:--"), wxDefaultPosition,
                                                 wxSize(80, -1), wxALIGN_CENTRE, "staticText");
    currentTime->SetToolTip(_("The movie's current time"));
    timeRow->Add(currentTime, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);

    // The range 0 to 100 holds only until setDuration replaces it with the movie's length in
    // slider units.
    wxSlider* slider = new wxSlider(this, ID_SLIDER, 0, 0, 100, wxDefaultPosition, wxDefaultSize,
                                    wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    slider->SetToolTip(_("Scrub the video's timeline"));
    // Long enough to aim at a point of a long movie.
    slider->SetMinSize(wxSize(TIMELINE_MIN_WIDTH, -1));
    timeRow->Add(slider, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    // Bound on the slider itself, so OnSliderWheel sees the wheel before the slider's own
    // handling, which it suppresses by not skipping the event.
    slider->Bind(wxEVT_MOUSEWHEEL, &ControlsPanel::OnSliderWheel, this);

    wxStaticText* duration = new wxStaticText(this, ID_DURATION, _("--:--:--"), wxDefaultPosition,
                                              wxSize(80, -1), wxALIGN_CENTRE, "staticText");
    duration->SetToolTip(_("The movie's duration"));
    timeRow->Add(duration, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);

    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    rows->Add(buttonRow, 0, wxGROW | wxALL, 5);

    struct ButtonLayout {
        int id;
        const char* resource;
        const char* toolTip;
    };
    // wxTRANSLATE only marks the tool tips for extraction, and wxGetTranslation translates them
    // when they are set below. Each resource path must match a key that GetBitmapResource accepts,
    // or the button gets a null bitmap.
    const ButtonLayout buttons[] = {
        {ID_PLAY_BUTTON, "../res/control_play_blue.png", wxTRANSLATE("Play the video")},
        {ID_PAUSE_BUTTON, "../res/control_pause_blue.png", wxTRANSLATE("Pause the video")},
        {ID_STOP_BUTTON, "../res/control_stop_blue.png", wxTRANSLATE("Stop the video")},
    };
    for (const ButtonLayout& layout : buttons) {
        wxBitmapButton* button = new wxBitmapButton(this, layout.id, GetBitmapResource(layout.resource),
                                                    wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW,
                                                    wxDefaultValidator, "button");
        button->SetToolTip(wxGetTranslation(layout.toolTip));
        buttonRow->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    }

    // The sound, at the right end: mute button and volume.
    buttonRow->AddStretchSpacer(1);
    // The button is created unmuted and named "button"; showVolume later uses the window name to
    // remember which speaker picture it shows.
    wxBitmapButton* mute = new wxBitmapButton(this, ID_MUTE_BUTTON, speakerBitmap(false), wxDefaultPosition,
                                              wxDefaultSize, wxBU_AUTODRAW, wxDefaultValidator, "button");
    mute->SetToolTip(_("Mute (M)"));
    buttonRow->Add(mute, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    // Starts at full volume, 100 of 0 to 100; the arrow keys move it by 5 and the page keys by 10.
    wxSlider* volume = new wxSlider(this, ID_VOLUME_SLIDER, 100, 0, 100, wxDefaultPosition, wxSize(90, -1),
                                    wxSL_HORIZONTAL, wxDefaultValidator, "volume");
    volume->SetToolTip(_("Volume (Up and Down keys)"));
    volume->SetLineSize(5);
    volume->SetPageSize(10);
    buttonRow->Add(volume, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
}

// Draws on black in a 24-bit bitmap, then makes every pure-black pixel transparent, so none of the
// symbol's colours may be pure black.
wxBitmap ControlsPanel::speakerBitmap(bool muted)
{
    const int size = 32;
    wxBitmap bitmap(size, size, 24);
    {
        // The memory DC lives in its own scope so the bitmap is released from it before
        // ConvertToImage reads the pixels.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(0, 0, 0)));
        dc.Clear();
        // The same blue as the transport buttons' symbols.
        const wxColour blue(40, 90, 170);
        dc.SetPen(wxPen(blue, 1));
        dc.SetBrush(wxBrush(blue));
        // The speaker body: a rectangle from x 6 to 11 joined to a cone that widens to span y 6 to
        // 26 at x 17.
        const wxPoint speaker[] = {{6, 12}, {11, 12}, {17, 6}, {17, 26}, {11, 20}, {6, 20}};
        dc.DrawPolygon(6, speaker);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // Muted draws a red cross right of the cone; otherwise two sound-wave arcs around the
        // point (18,16), the second one wider.
        if (muted) {
            dc.SetPen(wxPen(wxColour(190, 30, 30), 3));
            dc.DrawLine(20, 11, 28, 21);
            dc.DrawLine(28, 11, 20, 21);
        } else {
            dc.SetPen(wxPen(blue, 2));
            dc.DrawArc(20, 21, 20, 11, 18, 16);
            dc.DrawArc(23, 25, 23, 7, 18, 16);
        }
    }
    // Black is the background: transparent around the symbol.
    wxImage image = bitmap.ConvertToImage();
    // The converted image may lack an alpha channel; InitAlpha adds an opaque one so single pixels
    // can then be cleared.
    if (!image.HasAlpha()) {
        image.InitAlpha();
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (image.GetRed(x, y) == 0 && image.GetGreen(x, y) == 0 && image.GetBlue(x, y) == 0) {
                image.SetAlpha(x, y, 0);
            }
        }
    }
    return wxBitmap(image);
}

// Each part changes only when it differs from the shown state, so repeated calls with the same
// values redraw nothing.
void ControlsPanel::showVolume(int volume, bool muted)
{
    wxSlider* slider = dynamic_cast<wxSlider*>(FindWindow(ID_VOLUME_SLIDER));
    if (slider != nullptr && slider->GetValue() != volume) {
        slider->SetValue(volume);
    }
    wxBitmapButton* mute = dynamic_cast<wxBitmapButton*>(FindWindow(ID_MUTE_BUTTON));
    // The window name records the picture shown: "muted" for the crossed speaker, "button" (its
    // name at creation) for the plain one, so the bitmap is redrawn and the tool tip swapped only
    // when the state flips.
    if (mute != nullptr && mute->GetName() != (muted ? "muted" : "button")) {
        mute->SetBitmapLabel(speakerBitmap(muted));
        mute->SetName(muted ? "muted" : "button");
        mute->SetToolTip(muted ? _("Sound on (M)") : _("Mute (M)"));
    }
}

// Only the three transport images are looked up; any other name, an absent resource or bytes that
// do not decode as an image give wxNullBitmap. The image format is detected from the data itself.
wxBitmap ControlsPanel::GetBitmapResource(const wxString& name)
{
    static const char* const buttonImages[] = {
        "../res/control_play_blue.png",
        "../res/control_pause_blue.png",
        "../res/control_stop_blue.png",
    };
    const EmbeddedResource* resource = nullptr;
    for (const char* key : buttonImages) {
        if (name == key) {
            resource = findEmbeddedResource(key);
        }
    }
    if (resource == nullptr) {
        return wxNullBitmap;
    }
    wxMemoryInputStream stream(resource->data, resource->size);
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    if (!image.IsOk()) {
        return wxNullBitmap;
    }
    // Depth -1 takes the screen's colour depth, and scale 1.0 treats the image as drawn for a
    // standard-resolution display.
    return wxBitmap(image, -1, 1.0);
}

// Returns the strip to its no-movie look: placeholder times and the thumb at the start. The range
// and unitsPerSecond stay as the last setDuration left them.
void ControlsPanel::clearTimes()
{
    wxStaticText* currentTime = dynamic_cast<wxStaticText*>(FindWindow(ID_CURRENT_TIME));
    wxStaticText* duration = dynamic_cast<wxStaticText*>(FindWindow(ID_DURATION));
    wxSlider* slider = dynamic_cast<wxSlider*>(FindWindow(ID_SLIDER));
    if (currentTime != nullptr) {
        currentTime->SetLabel(_("--:--:--"));
    }
    if (duration != nullptr) {
        duration->SetLabel(_("--:--:--"));
    }
    if (slider != nullptr) {
        slider->SetValue(0);
    }
}

void ControlsPanel::setCurrentTime(double time)
{
    wxStaticText* currentTime = dynamic_cast<wxStaticText*>(FindWindow(ID_CURRENT_TIME));
    wxSlider* slider = dynamic_cast<wxSlider*>(FindWindow(ID_SLIDER));
    // Labels and slider change only when their value does: each change lays
    // out and redraws the panel, and a time update comes with every picture.
    const wxString text = timeText(time);
    if (currentTime != nullptr && currentTime->GetLabel() != text) {
        currentTime->SetLabel(text);
    }
    if (thumbHeld && !wxGetMouseState().LeftIsDown()) {
        thumbHeld = false;  // released where the toolkit did not report it
    }
    // At the default scale, 12.3456789 s becomes 12345678 units. While the thumb is held, the time
    // label still follows playback but the slider stays where the user has it.
    const int32_t units = toSliderUnits(time, unitsPerSecond);
    if (slider != nullptr && !thumbHeld && slider->GetValue() != units) {
        slider->SetValue(units);
    }
}

void ControlsPanel::setDuration(double duration)
{
    wxStaticText* durationText = dynamic_cast<wxStaticText*>(FindWindow(ID_DURATION));
    wxSlider* slider = dynamic_cast<wxSlider*>(FindWindow(ID_SLIDER));
    // The scale is set first because the range end and the line step below are computed in it.
    unitsPerSecond = sliderUnitsPerSecond(duration);
    if (durationText != nullptr) {
        durationText->SetLabel(timeText(duration));
    }
    if (slider != nullptr) {
        // For example, a 90 s movie keeps 1000000 units a second and gets the range 0 to 90000000.
        slider->SetRange(0, sliderRangeEnd(duration, unitsPerSecond));
        // 5 s at 1000000 units a second is a step of 5000000 units; for a movie so long that 5 s
        // is less than one unit, the step becomes 1.
        const int32_t line = toSliderUnits(SLIDER_LINE_SECONDS, unitsPerSecond);
        slider->SetLineSize(line > 0 ? line : 1);
    }
}

// Non-finite input shows as 00:00:00. For example, 3725.9 truncates to 3725, which is 1 hour, 2
// minutes and 5 seconds, shown "01:02:05"; the hours do not wrap at 24, so 90000 s shows
// "25:00:00".
wxString ControlsPanel::timeText(double seconds)
{
    int64_t t = 0;
    if (std::isfinite(seconds)) {
        // Beyond the 64-bit range the text is of no use anyway; keep it defined.
        const double limit = 9.2e18;
        t = static_cast<int64_t>(seconds > limit ? limit : (seconds < -limit ? -limit : seconds));
    }
    const int64_t hours = t / 3600;
    const int64_t minutes = (t % 3600) / 60;
    const int64_t secs = t % 60;
    return wxString::Format("%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                            static_cast<long long>(minutes), static_cast<long long>(secs));
}

// A 600 s movie needs 6e8 units, which is within SLIDER_MAX_UNITS, so the scale stays 1000000. A
// 3000 s movie would need 3e9, so the scale drops to 2147483638 / 3000, about 715828 units a
// second, and the end just fits. Non-finite durations keep the default. The result is always
// positive, so fromSliderUnits may divide by it.
double ControlsPanel::sliderUnitsPerSecond(double duration)
{
    const double maximum = static_cast<double>(SLIDER_MAX_UNITS);
    if (!std::isfinite(duration) || duration * SLIDER_UNITS_PER_SECOND <= maximum) {
        return SLIDER_UNITS_PER_SECOND;
    }
    return maximum / duration;
}

int32_t ControlsPanel::sliderRangeEnd(double duration, double unitsPerSecond)
{
    const int32_t end = toSliderUnits(duration, unitsPerSecond);
    // A zero or negative duration gives an end of 1, and an infinite one comes back from
    // toSliderUnits as the int32 maximum and is clamped down to SLIDER_MAX_UNITS.
    return end < 1 ? 1 : (end > SLIDER_MAX_UNITS ? SLIDER_MAX_UNITS : end);
}

int32_t ControlsPanel::toSliderUnits(double seconds, double unitsPerSecond)
{
    const double units = seconds * unitsPerSecond;
    if (!(units == units)) {
        return 0;  // NaN
    }
    // Clamping comes before the cast because converting a double outside int32's range is
    // undefined; infinities are caught here too.
    if (units >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (units <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(units);
}

// This reverses toSliderUnits up to its truncation, so a seek from the thumb can land up to one
// unit before the time it was set from.
double ControlsPanel::fromSliderUnits(int32_t position, double unitsPerSecond)
{
    return static_cast<double>(position) / unitsPerSecond;
}

// Seeking on each drag step makes the picture follow the thumb, and thumbHeld keeps setCurrentTime
// from moving the thumb under the user.
void ControlsPanel::OnSliderThumbTrack(wxScrollEvent& event)
{
    thumbHeld = true;
    Controller::get().seek(fromSliderUnits(event.GetPosition(), unitsPerSecond));
    event.Skip();
}

// Seeks to the drop point once more and lets time updates move the slider again.
void ControlsPanel::OnSliderThumbRelease(wxScrollEvent& event)
{
    thumbHeld = false;
    Controller::get().seek(fromSliderUnits(event.GetPosition(), unitsPerSecond));
    event.Skip();
}

// A click beside the thumb, a wheel notch or a key on the focused slider.
void ControlsPanel::OnSliderStep(wxScrollEvent& event)
{
    Controller::get().seek(fromSliderUnits(event.GetPosition(), unitsPerSecond));
    event.Skip();
}

// The slider is disabled while no video is loaded.
void ControlsPanel::OnSliderUpdate(wxUpdateUIEvent& event)
{
    enableControl(event, Controller::get().hasVideo());
}

void ControlsPanel::OnSliderWheel(wxMouseEvent& event)
{
    // A zero delta is replaced by 120 so the division is defined. With a delta of 120, a rotation
    // of 240 makes 2 notches, and a partial rotation of 60 makes 0 and is ignored.
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = event.GetWheelRotation() / delta;
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || notches == 0) {
        return;  // not skipped: the thumb alone must not move
    }
    Controller& controller = Controller::get();
    // The seek is relative to the playing time, not to the thumb: two notches move 10 s, and
    // rotation the other way gives negative notches and moves back.
    controller.seekBy(notches * SLIDER_LINE_SECONDS);
    if (controller.hasVideo()) {
        // The thumb moves at once rather than waiting for the next time update.
        setCurrentTime(controller.player->getTime());
    }
}

void ControlsPanel::OnMuteClick(wxCommandEvent& event)
{
    Controller::get().toggleMute();
    event.Skip();
}

void ControlsPanel::OnVolumeChange(wxCommandEvent& event)
{
    // GetInt carries the volume slider's position, 0 to 100.
    Controller::get().setVolume(event.GetInt());
    event.Skip();
}

void ControlsPanel::OnPlayClick(wxCommandEvent& event)
{
    Controller::get().play();
    event.Skip();
}

void ControlsPanel::OnPlayUpdate(wxUpdateUIEvent& event)
{
    enableControl(event, Controller::get().canPlay());
}

void ControlsPanel::OnPauseClick(wxCommandEvent& event)
{
    Controller::get().pause();
    event.Skip();
}

void ControlsPanel::OnPauseUpdate(wxUpdateUIEvent& event)
{
    enableControl(event, Controller::get().canPause());
}

void ControlsPanel::OnStopClick(wxCommandEvent& event)
{
    Controller::get().stop();
    event.Skip();
}

void ControlsPanel::OnStopUpdate(wxUpdateUIEvent& event)
{
    enableControl(event, Controller::get().canStop());
}

// FindWindow matches the event's id among this panel's children, so focus moves only off the
// control being disabled, and only when the parent is a MainView with a video view.
void ControlsPanel::enableControl(wxUpdateUIEvent& event, bool enable)
{
    wxWindow* focus = wxWindow::FindFocus();
    if (!enable && focus != nullptr && focus == FindWindow(event.GetId())) {
        MainView* view = dynamic_cast<MainView*>(GetParent());
        if (view != nullptr && view->videoView != nullptr) {
            view->videoView->SetFocus();
        }
    }
    event.Enable(enable);
}
