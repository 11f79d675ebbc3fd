// What the player writes over the picture: a short notice that fades (a
// volume change, a seek, a saved picture, a damaged movie) and the
// statistics while they are switched on.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <functional>

#include "NoticeFade.h"
#include "OverlayImage.h"

class OnScreenDisplay : public wxEvtHandler {
public:
    // `redraw` asks for the picture to be drawn again (a repaint of the view).
    explicit OnScreenDisplay(std::function<void()> redraw);
    ~OnScreenDisplay() override;

    // Shows `text` for a moment, replacing the notice shown before.
    void showNotice(const wxString& text);
    void hideNotice();
    // The notice while it is on the picture, empty once faded.
    wxString visibleNotice() const;

    // Statistics: `source` gives their lines (separated by '\n') when they
    // are drawn, at most every STATISTICS_REFRESH_SECONDS. An empty source
    // hides them.
    void setStatistics(std::function<wxString()> source);
    bool statisticsShown() const { return static_cast<bool>(statisticsSource); }
    static constexpr double STATISTICS_REFRESH_SECONDS = 0.5;

    // The overlays to draw now in a view of viewWidth x viewHeight: the
    // notice (slot 0) and the statistics (slot 1); each has alpha 0 when it
    // is not shown.
    const OverlayImage& noticeOverlay(int viewWidth, int viewHeight);
    const OverlayImage& statisticsOverlay(int viewWidth, int viewHeight);

    // Text height in pixels for a view `viewHeight` tall.
    static int textPixels(int viewHeight);
    // Draws `text` (lines separated by '\n') white on a dark translucent box
    // into `image` (its x, y and alpha are left alone).
    static void rasterise(const wxString& text, int pixels, bool monospace, OverlayImage& image);

private:
    void schedule();
    void OnTimer(wxTimerEvent& event);

    std::function<void()> redraw;
    wxTimer timer;
    NoticeFade fade;
    wxString notice;
    OverlayImage noticeImage;
    wxString noticeDrawn;
    int noticePixels = 0;
    std::function<wxString()> statisticsSource;
    OverlayImage statisticsImage;
    wxString statisticsDrawn;
    int statisticsPixels = 0;
    double statisticsAt = -1.0;
    uint64_t generations = 0;
};
