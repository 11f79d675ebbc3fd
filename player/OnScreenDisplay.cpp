/*
 * Keeps the notice text and the statistics source, and turns them into OverlayImage bitmaps for
 * the renderer. showNotice starts a NoticeFade and a one-shot timer. The timer calls redraw at the
 * end of the hold and at each fade step until nothing more is due. The overlay calls read the fade
 * at draw time. Each bitmap is rasterised again only when its text or size changes, and each time
 * it gets a new generation number.
 */
#include "OnScreenDisplay.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opacity of the box behind the text: the text stays readable on any picture.
constexpr double BOX_ALPHA = 0.6;

}  // namespace

// The timer sends its events to this handler, which binds them to OnTimer.
OnScreenDisplay::OnScreenDisplay(std::function<void()> redraw) : redraw(std::move(redraw)), timer(this)
{
    Bind(wxEVT_TIMER, &OnScreenDisplay::OnTimer, this);
}

OnScreenDisplay::~OnScreenDisplay()
{
    timer.Stop();
}

void OnScreenDisplay::showNotice(const wxString& text)
{
    notice = text;
    fade.show(monotonicSeconds());
    schedule();
    if (redraw) {
        redraw();
    }
}

void OnScreenDisplay::hideNotice()
{
    fade.hide();
    timer.Stop();
    if (redraw) {
        redraw();
    }
}

wxString OnScreenDisplay::visibleNotice() const
{
    return fade.visible(monotonicSeconds()) ? notice : wxString();
}

void OnScreenDisplay::setStatistics(std::function<wxString()> source)
{
    statisticsSource = std::move(source);
    statisticsAt = -1.0;
    if (redraw) {
        redraw();
    }
}

void OnScreenDisplay::schedule()
{
    const double due = fade.nextDue(monotonicSeconds());
    if (due < 0.0) {
        timer.Stop();  // nothing more to draw: an idle window stays asleep
        return;
    }
    // due is rounded up to whole milliseconds and kept at least 1: 0.0301 s becomes 31 ms, and a
    // due of 0 still waits one tick.
    timer.StartOnce(std::max(1, static_cast<int>(std::ceil(due * 1000.0))));
}

// Each tick redraws and then schedules again, so the chain ends by itself once the fade is over.
void OnScreenDisplay::OnTimer(wxTimerEvent&)
{
    if (redraw) {
        redraw();
    }
    schedule();
}

int OnScreenDisplay::textPixels(int viewHeight)
{
    // One eighteenth of the view height, kept between 12 and 40: 720 gives 40, 360 gives 20, and
    // 100 gives 12.
    return std::clamp(viewHeight / 18, 12, 40);
}

const OverlayImage& OnScreenDisplay::noticeOverlay(int /*viewWidth*/, int viewHeight)
{
    const double alpha = fade.alpha(monotonicSeconds());
    noticeImage.alpha = static_cast<float>(alpha);
    if (alpha <= 0.0 || notice.empty()) {
        noticeImage.alpha = 0.0f;
        return noticeImage;
    }
    const int pixels = textPixels(viewHeight);
    // Pixels are redrawn only when the text or size changed, and the new generation makes the
    // renderer upload them. The alpha is taken from the fade on every call.
    if (notice != noticeDrawn || pixels != noticePixels) {
        rasterise(notice, pixels, false, noticeImage);
        noticeImage.generation = ++generations;
        noticeDrawn = notice;
        noticePixels = pixels;
    }
    noticeImage.x = pixels / 2;
    noticeImage.y = pixels / 2;
    return noticeImage;
}

const OverlayImage& OnScreenDisplay::statisticsOverlay(int /*viewWidth*/, int viewHeight)
{
    if (!statisticsSource) {
        statisticsImage.alpha = 0.0f;
        return statisticsImage;
    }
    const double now = monotonicSeconds();
    // Two thirds of the notice size, but at least 11: a 720-pixel view gives 26.
    const int pixels = std::max(11, textPixels(viewHeight) * 2 / 3);
    // The source is asked at most every STATISTICS_REFRESH_SECONDS. It is asked sooner after a
    // size change, or after setStatistics resets statisticsAt.
    if (statisticsAt < 0.0 || now - statisticsAt >= STATISTICS_REFRESH_SECONDS || pixels != statisticsPixels) {
        statisticsAt = now;
        const wxString text = statisticsSource();
        if (text != statisticsDrawn || pixels != statisticsPixels) {
            rasterise(text, pixels, true, statisticsImage);
            statisticsImage.generation = ++generations;
            statisticsDrawn = text;
            statisticsPixels = pixels;
        }
    }
    // Under the notice's line, so the two never cover each other.
    const int noticePixelsNow = textPixels(viewHeight);
    statisticsImage.x = noticePixelsNow / 2;
    // For 40-pixel notice text this is 20 + 80 + 20 = 120.
    statisticsImage.y = noticePixelsNow / 2 + noticePixelsNow * 2 + noticePixelsNow / 2;
    statisticsImage.alpha = 1.0f;
    return statisticsImage;
}

void OnScreenDisplay::rasterise(const wxString& text, int pixels, bool monospace, OverlayImage& image)
{
    // Empty lines are kept, so blank lines keep their place; a text with no tokens still gets one
    // line.
    wxArrayString lines = wxStringTokenize(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    if (lines.empty()) {
        lines.push_back(wxString());
    }
    wxFont font(wxFontInfo(wxSize(0, pixels)).Family(monospace ? wxFONTFAMILY_TELETYPE : wxFONTFAMILY_SWISS));
    const int pad = std::max(2, pixels / 3);
    int width = 0;
    int lineHeight = 0;
    {
        // A 1x1 bitmap serves only to measure. The width is the widest line's, and every line gets
        // the tallest height, with " " measured for an empty line.
        wxBitmap probe(1, 1, 24);
        wxMemoryDC dc(probe);
        dc.SetFont(font);
        for (const wxString& line : lines) {
            wxCoord w = 0;
            wxCoord h = 0;
            dc.GetTextExtent(line.empty() ? wxString(" ") : line, &w, &h);
            width = std::max(width, static_cast<int>(w));
            lineHeight = std::max(lineHeight, static_cast<int>(h));
        }
    }
    image.width = width + 2 * pad;
    image.height = lineHeight * static_cast<int>(lines.size()) + 2 * pad;

    // White text on black: the red channel is then the text's coverage.
    wxBitmap bitmap(image.width, image.height, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxWHITE);
        dc.SetTextBackground(*wxBLACK);
        for (size_t i = 0; i < lines.size(); ++i) {
            dc.DrawText(lines[i], pad, pad + static_cast<int>(i) * lineHeight);
        }
    }
    const wxImage drawn = bitmap.ConvertToImage();
    const unsigned char* rgb = drawn.GetData();
    image.rgba.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4, 0);
    for (size_t i = 0, n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height); i < n; ++i) {
        // The converted image holds 3 bytes per pixel, so pixel i's red is at i*3.
        const double coverage = rgb[i * 3] / 255.0;
        // Premultiplied: white text of `coverage` over the translucent box.
        const double alpha = BOX_ALPHA + (1.0 - BOX_ALPHA) * coverage;
        const auto value = static_cast<uint8_t>(std::lround(coverage * 255.0));
        image.rgba[i * 4 + 0] = value;
        image.rgba[i * 4 + 1] = value;
        image.rgba[i * 4 + 2] = value;
        image.rgba[i * 4 + 3] = static_cast<uint8_t>(std::lround(alpha * 255.0));
    }
}
