#include "Controller.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AboutDlg.h"
#include "ControlsPanel.h"
#include "MainView.h"
#include "VideoView.h"

wxDEFINE_EVENT(EVT_PLAYER_TIME, wxCommandEvent);
wxDEFINE_EVENT(EVT_FRAME_PUBLISHED, wxThreadEvent);

wxIMPLEMENT_DYNAMIC_CLASS(Controller, wxEvtHandler);

wxBEGIN_EVENT_TABLE(Controller, wxEvtHandler)
    EVT_COMMAND_RANGE(wxID_ANY, wxID_ANY, EVT_PLAYER_TIME, Controller::onPlayerTime)
    wx__DECLARE_EVT1(EVT_FRAME_PUBLISHED, wxID_ANY, wxThreadEventHandler(Controller::onFramePublished))
wxEND_EVENT_TABLE()

namespace {

wxWindow* topWindow()
{
    return wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
}

wxTopLevelWindow* topLevelWindow()
{
    return dynamic_cast<wxTopLevelWindow*>(topWindow());
}

}  // namespace

Controller::Controller() : player(), mainView(nullptr)
{
}

Controller& Controller::get()
{
    static Controller instance;
    return instance;
}

int Controller::init()
{
    zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr);
    if (mainView == nullptr) {
        return -1;
    }
    player = std::make_shared<Player>(mainView->videoView, this);
    player->setFrameNotifier([this] { framePublished(); });
    mainView->videoView->SetCurrent(player->getContext());

    auto glText = [](GLenum name) {
        const GLubyte* text = glGetString(name);
        return text != nullptr ? wxString::FromUTF8(reinterpret_cast<const char*>(text)) : wxString();
    };
    glVendor = glText(GL_VENDOR);
    glRenderer = glText(GL_RENDERER);
    glVersion = glText(GL_VERSION);
    glShadingLanguageVersion = glText(GL_SHADING_LANGUAGE_VERSION);
    std::printf("vendor: %s\n", glVendor.utf8_str().data());
    std::printf("renderer: %s\n", glRenderer.utf8_str().data());
    std::printf("version: %s\n", glVersion.utf8_str().data());
    std::printf("shadingLanguageVersion: %s\n", glShadingLanguageVersion.utf8_str().data());
    std::fflush(stdout);

    return player->initGL(true) < 0 ? -2 : 0;
}

void Controller::shutdown()
{
    ++shutdownCount;
    if (player) {
        // The video view is gone by now; the context is still the current one
        // on this thread, and deleting its objects needs no drawable.
        player->release();
    }
    zarn_finalise();
}

void Controller::openVideo(const wxString& path)
{
    if (!player) {
        return;
    }
    if (player->isOpen()) {
        player->close();
    }
    int result = 0;
    {
        // Opening reads the whole index of a long movie: show that work goes on.
        wxBusyCursor busy;
        result = player->open(path);
    }
    if (result < 0) {
        // A refused file leaves no movie behind, and the panel shows none.
        player->close();
        if (mainView != nullptr) {
            mainView->controlsPanel->clearTimes();
            mainView->videoView->Refresh(true);
        }
        const int32_t cause = result == -1 ? player->getOpenFailure() : ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK;
        wxMessageDialog box(nullptr, _("Couldn't open Zarn video"), _("Zarn Player"), wxOK);
        box.SetExtendedMessage(openFailureReason(cause, wxFileExists(path)));
        box.ShowModal();
        return;
    }
    applyVolume();
    if (mainView == nullptr) {
        return;
    }
    mainView->controlsPanel->setCurrentTime(0.0);
    mainView->controlsPanel->setDuration(player->getDuration());
    if (!isFullScreen()) {
        fitWindowToVideo();
    }
    // The first frame is waiting already; the next paint shows it.
    mainView->videoView->Refresh(false);
}

void Controller::fitWindowToVideo()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top == nullptr || mainView == nullptr) {
        return;
    }
    const int panelHeight = mainView->controlsPanel->GetSize().GetHeight();
    const int found = wxDisplay::GetFromWindow(top);
    const wxRect work = wxDisplay(found == wxNOT_FOUND ? 0u : static_cast<unsigned>(found)).GetClientArea();
    // Title bar, borders and menu bar stay around the client area.
    const wxSize frame = top->GetSize() - top->GetClientSize();
    const wxSize available(work.width - frame.x, work.height - frame.y);
    top->SetClientSize(fitClientSize(wxSize(player->getWidth(), player->getHeight()), panelHeight, available));

    // Keep the whole window, and so its controls, on the screen.
    const wxRect rect = top->GetRect();
    const int x = std::max(work.x, std::min(rect.x, work.x + work.width - rect.width));
    const int y = std::max(work.y, std::min(rect.y, work.y + work.height - rect.height));
    if (x != rect.x || y != rect.y) {
        top->Move(x, y);
    }
}

wxSize Controller::fitClientSize(const wxSize& video, int panelHeight, const wxSize& available)
{
    const int width = available.x;
    const int height = available.y - panelHeight;
    if (video.x <= 0 || video.y <= 0 || (video.x <= width && video.y <= height)) {
        return wxSize(video.x, video.y + panelHeight);
    }
    const double scale = std::min(static_cast<double>(std::max(width, 1)) / video.x,
                                  static_cast<double>(std::max(height, 1)) / video.y);
    const int fittedWidth = std::max(1, static_cast<int>(std::floor(video.x * scale)));
    const int fittedHeight = std::max(1, static_cast<int>(std::floor(video.y * scale)));
    return wxSize(fittedWidth, fittedHeight + panelHeight);
}

wxString Controller::openFailureReason(int32_t cause, bool fileExists)
{
    // Whether the path names a file says more than the codec can: a missing
    // file and a folder fail to open or to give a header.
    if (!fileExists && cause == ZARN_DECODER_ERROR_CREATE_INPUT_FILE) {
        return _("There is no such file.");
    }
    if (!fileExists && cause == ZARN_DECODER_ERROR_READ_HEADER) {
        return _("The file cannot be read.");
    }
    return wxGetTranslation(wxString::FromUTF8(zarn_result_text(cause)));
}

void Controller::showNotice(const wxString& text)
{
    if (mainView != nullptr) {
        mainView->showNotice(text);
    }
}

void Controller::openAtStartup(const wxString& path)
{
    // After start-up, so that an error box has a running event loop and the
    // window is already on the screen.
    if (wxTheApp != nullptr) {
        wxTheApp->CallAfter([this, path] { openVideo(path); });
    }
}

void Controller::openVideoDialog()
{
    wxFileDialog* dialog = new wxFileDialog(topWindow(), _("Select a Zarn video"), wxEmptyString, wxEmptyString,
                                            _("Zarn Video (*.zrn)|*.zrn"), wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                                            wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog->ShowModal() == wxID_OK) {
        openVideo(dialog->GetPath());
    }
    dialog->Destroy();
}

void Controller::closeVideo()
{
    if (player) {
        player->close();
    }
    leaveFullScreen();
    if (wxWindow* top = topWindow()) {
        top->SetClientSize(512, 384);
    }
    if (mainView != nullptr) {
        mainView->videoView->Refresh(true);
        mainView->controlsPanel->clearTimes();
    }
}

int Controller::play()
{
    return player ? player->play() : Player::NO_VIDEO;
}

int Controller::pause()
{
    return player ? player->pause() : Player::NO_VIDEO;
}

int Controller::stop()
{
    return player ? player->stop() : Player::NO_VIDEO;
}

void Controller::seek(double seconds)
{
    if (hasVideo()) {
        player->setTime(seconds);
    }
}

void Controller::togglePlayPause()
{
    if (canPause()) {
        pause();
    } else if (canPlay()) {
        play();
    }
}

void Controller::seekBy(double seconds)
{
    if (!hasVideo()) {
        return;
    }
    const double now = player->getTime();
    const double duration = player->getDuration();
    const double target = std::max(0.0, std::min(now + seconds, duration));
    seek(target);
    showNotice(positionText(target, duration));
}

wxString Controller::positionText(double time, double duration)
{
    return ControlsPanel::timeText(time) + " / " + ControlsPanel::timeText(duration);
}

wxString Controller::volumeText(int volume, bool muted)
{
    return muted ? wxString(_("Mute")) : wxString::Format(_("Volume %d%%"), volume);
}

void Controller::toggleFullScreen()
{
    if (isFullScreen()) {
        leaveFullScreen();
        return;
    }
    wxTopLevelWindow* top = topLevelWindow();
    if (top == nullptr || mainView == nullptr) {
        return;
    }
    // Only the picture, letterboxed on black: no menus, no controls.
    mainView->showControls(false);
    top->ShowFullScreen(true, wxFULLSCREEN_ALL);
}

void Controller::leaveFullScreen()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top != nullptr && top->IsFullScreen()) {
        top->ShowFullScreen(false);
    }
    if (mainView != nullptr) {
        mainView->showControls(true);
    }
}

bool Controller::isFullScreen() const
{
    wxTopLevelWindow* top = topLevelWindow();
    return top != nullptr && top->IsFullScreen();
}

void Controller::toggleMute()
{
    muted = !muted;
    applyVolume();
    showNotice(volumeText(volume, muted));
}

void Controller::changeVolume(int percent)
{
    volume = std::max(0, std::min(100, volume + percent));
    muted = false;
    applyVolume();
    showNotice(volumeText(volume, muted));
}

void Controller::applyVolume()
{
    if (hasVideo()) {
        player->setVolume(muted ? 0 : volume);
    }
}

bool Controller::hasVideo() const
{
    return player && player->isOpen();
}

bool Controller::canPlay() const
{
    if (!hasVideo()) {
        return false;
    }
    const int state = player->getState();
    return state != 0 && state != ZARN_STATE_PLAYING;
}

bool Controller::canPause() const
{
    return hasVideo() && player->getState() == ZARN_STATE_PLAYING;
}

bool Controller::canStop() const
{
    return hasVideo() && player->getState() == ZARN_STATE_PLAYING;
}

void Controller::showAbout()
{
    AboutDlg* dialog = new AboutDlg(topWindow(), AboutDlg::ID_DIALOG, _("About"), wxDefaultPosition,
                                    wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog->ShowModal();
    dialog->Destroy();
}

void Controller::onTimeUpdate(double time)
{
    wxCommandEvent event(EVT_PLAYER_TIME, 0);
    event.SetString(timeToEventText(time));
    wxPostEvent(this, event);
}

void Controller::onPlayerTime(wxCommandEvent& event)
{
    if (mainView != nullptr) {
        mainView->controlsPanel->setCurrentTime(eventTextToTime(event.GetString()));
    }
}

void Controller::framePublished()
{
    // Worker thread: wake the GUI once; it takes whichever frame is waiting.
    if (!framePending.exchange(true)) {
        QueueEvent(new wxThreadEvent(EVT_FRAME_PUBLISHED));
    }
}

void Controller::onFramePublished(wxThreadEvent&)
{
    framePending = false;
    if (mainView != nullptr) {
        mainView->videoView->showWaitingFrame();
    }
}

wxString Controller::timeToEventText(double time)
{
    return wxString::FromDouble(time);
}

double Controller::eventTextToTime(const wxString& text)
{
    double time = 0.0;
    text.ToDouble(&time);
    return time;
}
