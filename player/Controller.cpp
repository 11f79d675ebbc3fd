/*
 * Coordinates the player's windows, codec and stores through one Controller, reached by get(). It
 * owns the Player and the resume, recent-files and settings stores, and turns menu, key and drop
 * actions into Player calls and short notices. init must run after a MainView is registered, and
 * shutdown undoes it. An open goes through openVideo, then player->open, then movieOpened for the
 * recent list and the resume seek, and leaveMovie stores the position before any close. Player
 * news reaches the GUI thread as two events: time updates posted as text, and frame wake-ups
 * collapsed through framePending.
 */
#include "Controller.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AboutDlg.h"
#include "PictureFile.h"
#include "ControlsPanel.h"
#include "MainView.h"
#include "SessionServices.h"
#include "VideoView.h"
#include "frame.h"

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

// player stays empty until init creates it; every action checks player or hasVideo first and does
// nothing without it.
Controller::Controller() : player(), mainView(nullptr)
{
}

Controller::~Controller() = default;

// Built on the first call and destroyed at exit; the private constructor makes this the only
// instance.
Controller& Controller::get()
{
    static Controller instance;
    return instance;
}

int Controller::init()
{
    // The codec is set up before anything can open a movie; shutdown ends with zarn_finalise to
    // balance it.
    zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr);
    resumeStore = std::make_unique<ResumeStore>(ResumeStore::defaultFile());
    recentFiles = std::make_unique<RecentFiles>(RecentFiles::defaultFile());
    settings = std::make_unique<Settings>(Settings::defaultFile());
    resumeOn = settings->getBool(Settings::RESUME, true);
    refreshRecentMenu();
    services = std::make_unique<SessionServices>();
    services->start();
    // Without a registered MainView there is no video view to draw into, so no Player is made. The
    // stores and services above are already started when -1 is returned.
    if (mainView == nullptr) {
        return -1;
    }
    player = std::make_shared<Player>(mainView->videoView, this);
    // The notifier runs on the worker thread; framePublished only queues an event there.
    player->setFrameNotifier([this] { framePublished(); });
    // The Player's context is made current first, because the glGetString calls below read the
    // current context.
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

    // A failed GL set-up is reported as -2, after the GL strings have been printed.
    return player->initGL(true) < 0 ? -2 : 0;
}

void Controller::shutdown()
{
    ++shutdownCount;
    // Stores the playing position while the Player still holds the movie.
    leaveMovie();
    if (services) {
        services->shutdown();
    }
    if (player) {
        // The video view is gone by now; the context is still the current one
        // on this thread, and deleting its objects needs no drawable.
        player->release();
    }
    // The codec is finalised last, after the Player's GL objects are released.
    zarn_finalise();
}

void Controller::openVideo(const wxString& path)
{
    if (!player) {
        return;
    }
    // Replacing a movie stores the old one's position, then closes it, so open always starts on a
    // closed player.
    if (player->isOpen()) {
        leaveMovie();
        player->close();
    }
    // Remembered even when the open then fails, so the next dialog starts in the folder tried.
    lastFolder = wxFileName(path).GetPath();
    int result = 0;
    {
        // Opening reads the headers and the first packets; on a slow disk
        // that can take a moment: show that work goes on.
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
        showEmptyWindow();
        // -1 means the codec refused the file and can name a cause; any other negative result is
        // reported as a failure to enable the video track.
        const int32_t cause = result == -1 ? player->getOpenFailure() : ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK;
        wxMessageDialog box(topWindow(), _("Couldn't open Zarn video"), _("Zarn Player"), wxOK);
        box.SetExtendedMessage(openFailureDetails(path, openFailureReason(cause, wxFileExists(path))));
        // The services are told before the modal box blocks, so they see "no movie" while it is
        // up.
        playbackChanged();
        box.ShowModal();
        focusPicture();
        return;
    }
    applyVolume();
    // Cleared for each new movie, so checkDamage can report this one's damage once.
    damageReported = false;
    // A movie that plays silent, or muted from before, says so at once.
    int32_t soundFailure = 0;
    // A sound failure outranks mute: only one notice shows, and it is the failure when there is
    // one.
    if (player->getSoundFailure(&soundFailure) && soundFailure != 0) {
        showNotice(soundFailureText(soundFailure));
    } else if (muted) {
        showNotice(volumeText(volume, muted));
    }
    if (mainView == nullptr) {
        return;
    }
    // Time 0 first; movieOpened below may move it to a resume position.
    mainView->controlsPanel->setCurrentTime(0.0);
    mainView->controlsPanel->setDuration(player->getDuration());
    if (wxTopLevelWindow* top = topLevelWindow()) {
        top->SetTitle(wxFileName(path).GetFullName() + " - " + _("Zarn Player"));
    }
    if (!isFullScreen()) {
        fitWindowToVideo();
    } else {
        fitOnLeavingFullScreen = true;  // the window's size is the old movie's
    }
    // Runs after the window is sized, so the resume seek and its notice apply to the movie now
    // shown.
    movieOpened(path);
    playbackChanged();
    // The first frame is waiting already; the next paint shows it.
    mainView->videoView->Refresh(false);
}

void Controller::showEmptyWindow()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top == nullptr) {
        return;
    }
    top->SetTitle(_("Zarn Player"));
    // In full screen the size is left alone. The flags make leaveFullScreen restore 512x384 and
    // drop any fit still pending for an older movie.
    if (top->IsFullScreen()) {
        fitOnLeavingFullScreen = false;
        emptyOnLeavingFullScreen = true;
    } else {
        top->SetClientSize(512, 384);
    }
}

void Controller::fitWindowToVideo()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top == nullptr || mainView == nullptr) {
        return;
    }
    const int panelHeight = mainView->controlsPanel->GetSize().GetHeight();
    const int found = wxDisplay::GetFromWindow(top);
    // A window found on no display is measured against display 0.
    const wxRect work = wxDisplay(found == wxNOT_FOUND ? 0u : static_cast<unsigned>(found)).GetClientArea();
    // Title bar, borders and menu bar stay around the client area.
    const wxSize frame = top->GetSize() - top->GetClientSize();
    // Example: a 1920x1080 work area and a frame of 2x30 leave 1918x1050 for the client area.
    const wxSize available(work.width - frame.x, work.height - frame.y);
    top->SetClientSize(fitClientSize(wxSize(player->getWidth(), player->getHeight()), panelHeight, available,
                                     minimumClientSize(mainView->controlsPanel->GetMinSize())));

    // Keep the whole window, and so its controls, on the screen.
    const wxRect rect = top->GetRect();
    // The left edge is clamped between work.x and the last x that keeps the right edge inside.
    // When the window is wider than the work area, max wins and the left edge sits at work.x. y
    // works the same way.
    const int x = std::max(work.x, std::min(rect.x, work.x + work.width - rect.width));
    const int y = std::max(work.y, std::min(rect.y, work.y + work.height - rect.height));
    if (x != rect.x || y != rect.y) {
        top->Move(x, y);
    }
}

wxSize Controller::fitClientSize(const wxSize& video, int panelHeight, const wxSize& available,
                                 const wxSize& minimum)
{
    const int width = available.x;
    const int height = available.y - panelHeight;
    wxSize client;
    // A video with no size, or one that already fits, keeps its own pixels; a video is never
    // scaled up.
    if (video.x <= 0 || video.y <= 0 || (video.x <= width && video.y <= height)) {
        client = wxSize(video.x, video.y + panelHeight);
    } else {
        // The smaller ratio keeps the aspect. Example: a 4000x2000 video, panel 50, available
        // 2100x1050: height 1000, scale min(0.525, 0.5) = 0.5, so 2000x1000 and a client of
        // 2000x1050. max(...,1) keeps the scale positive when the panel takes all the height.
        const double scale = std::min(static_cast<double>(std::max(width, 1)) / video.x,
                                      static_cast<double>(std::max(height, 1)) / video.y);
        const int fittedWidth = std::max(1, static_cast<int>(std::floor(video.x * scale)));
        const int fittedHeight = std::max(1, static_cast<int>(std::floor(video.y * scale)));
        client = wxSize(fittedWidth, fittedHeight + panelHeight);
    }
    // The minimum wins over the fit, so a tiny video gets a larger client and the view letterboxes
    // it.
    return wxSize(std::max(client.x, minimum.x), std::max(client.y, minimum.y));
}

wxSize Controller::minimumClientSize(const wxSize& panelMinimum)
{
    // Example: controls whose minimum is 350x80 give 400x200.
    return wxSize(std::max(panelMinimum.x, MIN_CLIENT_WIDTH), panelMinimum.y + MIN_PICTURE_HEIGHT);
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
    // Any other case uses the codec's own text for the cause, passed through the translation
    // catalogue.
    return wxGetTranslation(wxString::FromUTF8(zarn_result_text(cause)));
}

wxString Controller::openFailureDetails(const wxString& path, const wxString& reason)
{
    wxString details = wxFileName(path).GetFullName() + "\n" + reason;
    // A WebM movie (EBML's magic) renamed, or saved under the wrong name.
    unsigned char head[4] = {};
    wxFile file;
    {
        // wxLogNull keeps wx from logging its own errors for a failed open or read, so the box
        // stays the only message.
        const wxLogNull quiet;
        // A file that won't open, or that gives fewer than four bytes, just leaves the hint out.
        if (wxFileExists(path) && file.Open(path) && file.Read(head, sizeof head) == sizeof head &&
            head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) {
            details << "\n" << wxString::Format(_("It is a WebM file: \"zrn remux %s movie.zrn\" converts it."),
                                                wxFileName(path).GetFullName());
        }
    }
    return details;
}

void Controller::refuseDrop(const wxArrayString& filenames)
{
    // No name and several names get the same notice.
    if (filenames.GetCount() != 1) {
        showNotice(_("Drop one movie at a time"));
    } else {
        showNotice(wxString::Format(_("Not a Zarn movie (.zrn): %s"), wxFileName(filenames[0]).GetFullName()));
    }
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
        // path is captured by value, so the deferred call keeps its own copy after this method
        // returns.
        wxTheApp->CallAfter([this, path] {
            openVideo(path);
            if (canPlay()) {
                play();  // asked for by name: the user wants to watch it
            }
        });
    }
}

void Controller::openVideoDialog()
{
    // The folder last opened from; names in any case; any file on request.
    wxFileDialog* dialog = new wxFileDialog(topWindow(), _("Select a Zarn video"), lastFolder, wxEmptyString,
                                            _("Zarn Video (*.zrn)") + "|*.zrn;*.ZRN;*.Zrn|" + _("All files") + "|*",
                                            wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize,
                                            "filedlg");
    // The path is read before Destroy frees the dialog.
    const bool chosen = dialog->ShowModal() == wxID_OK;
    const wxString path = dialog->GetPath();
    dialog->Destroy();
    // Focus goes back to the picture on Cancel as well.
    focusPicture();
    if (chosen) {
        openVideo(path);
    }
}

void Controller::closeVideo()
{
    // leaveMovie runs before close, so player->getTime still answers for the movie being left.
    leaveMovie();
    if (player) {
        player->close();
    }
    leaveFullScreen();
    if (wxTopLevelWindow* top = topLevelWindow()) {
        top->SetClientSize(512, 384);
        top->SetTitle(_("Zarn Player"));
    }
    if (mainView != nullptr) {
        mainView->videoView->Refresh(true);
        mainView->controlsPanel->clearTimes();
    }
    // hasVideo is false now, so this empties the Audio Track menu.
    refreshAudioTrackMenu();
    playbackChanged();
}

int Controller::play()
{
    // Without a Player the result is Player::NO_VIDEO, and the services are still told.
    const int result = player ? player->play() : Player::NO_VIDEO;
    playbackChanged();
    return result;
}

int Controller::pause()
{
    const int result = player ? player->pause() : Player::NO_VIDEO;
    playbackChanged();
    return result;
}

int Controller::stop()
{
    const int result = player ? player->stop() : Player::NO_VIDEO;
    playbackChanged();
    return result;
}

void Controller::seek(double seconds)
{
    // The services get player->getTime() after the seek, not the seconds asked for.
    if (hasVideo() && player->setTime(seconds) == ZARN_OK && services) {
        services->seeked(player->getTime());
    }
}

void Controller::togglePlayPause()
{
    // A playing movie pauses; any other state that canPlay accepts starts playing.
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
    // Clamped to 0 ... duration. Example: at 3 s, seekBy(-5) gives 0; at 98 s of a 100 s movie, +5
    // gives 100.
    const double target = std::max(0.0, std::min(now + seconds, duration));
    seek(target);
    showNotice(positionText(target, duration));
}

void Controller::stepPicture(int direction)
{
    if (!hasVideo()) {
        return;
    }
    // Paused first, so the stepped picture stays on the screen.
    if (canPause()) {
        pause();
    }
    const double target = pictureStepTarget(player->getTime(), player->getFrameRate(), direction,
                                            player->getDuration());
    seek(target);
    if (mainView != nullptr) {
        mainView->controlsPanel->setCurrentTime(player->getTime());
    }
}

double Controller::pictureStepTarget(double time, double frameRate, int direction, double duration)
{
    if (!(frameRate > 0.0) || !std::isfinite(frameRate)) {
        frameRate = 25.0;  // a movie that names no rate: a common one
    }
    // The picture shown starts at a whole number of periods; a time a hair
    // below one (rounding) still belongs to it.
    const double index = std::floor(time * frameRate + 1e-6);
    const double target = (index + direction) / frameRate;
    // Stepping back from the first picture stays at 0, and stepping forward from the last stays at
    // duration.
    return std::max(0.0, std::min(target, duration));
}

void Controller::savePicture()
{
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    // A missing movie and a picture the player can't copy get the same notice.
    if (!hasVideo() || !player->copyShownPicture(&rgb, &width, &height)) {
        showNotice(_("No picture to save"));
        return;
    }
    const wxString folder = PictureFile::picturesFolder();
    const wxString path = PictureFile::freePath(folder, PictureFile::fileName(wxString::FromUTF8(moviePath), player->getTime()));
    if (PictureFile::save(rgb.data(), width, height, path)) {
        showNotice(wxString::Format(_("Picture saved: %s"), path));
    } else {
        showNotice(wxString::Format(_("The picture could not be saved in %s"), folder));
    }
}

void Controller::toggleStatistics()
{
    if (mainView == nullptr) {
        return;
    }
    OnScreenDisplay& osd = mainView->videoView->onScreen();
    // The display gets a callback instead of text, so it can ask statisticsText for current
    // figures; nullptr turns them off.
    if (osd.statisticsShown()) {
        osd.setStatistics(nullptr);
    } else {
        osd.setStatistics([this] { return statisticsText(); });
    }
}

wxString Controller::statisticsText()
{
    if (!hasVideo()) {
        return _("No movie");
    }
    wxString text;
    text << _("File: ") << wxFileName(wxString::FromUTF8(moviePath)).GetFullName() << "\n";
    text << wxString::Format(_("Size: %d x %d"), player->getWidth(), player->getHeight()) << "\n";
    text << wxString::Format(_("Frame rate: %.3f"), static_cast<double>(player->getFrameRate())) << "\n";
    // Zero-filled so the struct is defined even if the call fails; the Pictures line is then left
    // out.
    zarn_picture_counts counts{};
    if (player->getPictureCounts(&counts)) {
        text << wxString::Format(_("Pictures: %lld shown, %lld dropped, %lld skipped"),
                                 static_cast<long long>(counts.shown), static_cast<long long>(counts.dropped),
                                 static_cast<long long>(counts.skipped))
             << "\n";
    }
    text << wxString::Format(_("Display latency: %.1f ms"), player->getDisplayLatency() * 1000.0) << "\n";
    zarn_audio_track_info audio{};
    int32_t soundFailure = 0;
    // A movie without audio ends the text here, with no trailing newline.
    if (!player->getAudioInfo(&audio)) {
        text << _("Audio: none");
    } else {
        text << wxString::Format(_("Audio: %s, %d channels, %d Hz"), wxString::FromUTF8(audio.name), audio.channels,
                                 audio.sample_rate)
             << "\n";
        if (player->getSoundFailure(&soundFailure) && soundFailure != 0) {
            text << _("Device: none (plays silent)");
        } else {
            text << _("Device: ALSA \"default\"");
        }
        text << "\n" << volumeText(volume, muted);
    }
    return text;
}

void Controller::focusPicture()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top != nullptr) {
        top->Raise();
    }
    if (mainView != nullptr) {
        mainView->videoView->SetFocus();
    }
}

wxString Controller::positionText(double time, double duration)
{
    return ControlsPanel::timeText(time) + " / " + ControlsPanel::timeText(duration);
}

wxString Controller::volumeText(int volume, bool muted)
{
    // Mute hides the percentage but keeps volume, so unmuting brings back the same level.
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
    if (!hasVideo()) {
        showNotice(_("Open a movie first (Ctrl+O)"));
        return;  // a black screen with nothing to leave it by
    }
    // Only the picture, letterboxed on black: no menus, no controls. A
    // hidden control keeping the focus would leave the keys nowhere to go.
    focusPicture();
    mainView->showControls(false);
    mainView->setOverlayControls(true);
    top->ShowFullScreen(true, wxFULLSCREEN_ALL);
}

void Controller::leaveFullScreen()
{
    wxTopLevelWindow* top = topLevelWindow();
    if (top != nullptr && top->IsFullScreen()) {
        top->ShowFullScreen(false);
    }
    if (mainView != nullptr) {
        mainView->setOverlayControls(false);
        mainView->showControls(true);
    }
    // A movie opened or refused in full screen sizes the window now.
    if (top != nullptr && !top->IsFullScreen()) {
        // A fit is dropped if the movie has closed since, and an empty size is dropped if a movie
        // has opened since.
        if (fitOnLeavingFullScreen && hasVideo()) {
            fitWindowToVideo();
        } else if (emptyOnLeavingFullScreen && !hasVideo()) {
            top->SetClientSize(512, 384);
        }
        fitOnLeavingFullScreen = false;
        emptyOnLeavingFullScreen = false;
    }
}

bool Controller::isFullScreen() const
{
    wxTopLevelWindow* top = topLevelWindow();
    return top != nullptr && top->IsFullScreen();
}

void Controller::toggleMute()
{
    // Only the flag flips, so toggling twice returns to the same volume.
    muted = !muted;
    applyVolume();
    showNotice(volumeText(volume, muted));
}

void Controller::changeVolume(int percent)
{
    // Clamped to 0..100: at 95, +10 gives 100. Any change, even one of 0, unmutes.
    volume = std::max(0, std::min(100, volume + percent));
    muted = false;
    applyVolume();
    showNotice(volumeText(volume, muted));
}

void Controller::setVolume(int percent)
{
    // Goes through changeVolume so clamping, unmuting and the notice are shared.
    changeVolume(percent - volume);
}

void Controller::applyVolume()
{
    if (hasVideo()) {
        // The Player gets 0 while muted. Without a movie only the panel changes, and openVideo
        // applies the level on the next open.
        player->setVolume(muted ? 0 : volume);
    }
    if (mainView != nullptr) {
        mainView->controlsPanel->showVolume(volume, muted);
    }
    playbackChanged();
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
    // State 0 and playing are the only states that can't start playback.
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
    focusPicture();
}

void Controller::onTimeUpdate(double time)
{
    // The time travels as text in a posted event, so onPlayerTime handles it later in the event
    // loop.
    wxCommandEvent event(EVT_PLAYER_TIME, 0);
    event.SetString(timeToEventText(time));
    wxPostEvent(this, event);
}

void Controller::checkDamage()
{
    bool damaged = false;
    double lastGood = 0.0;
    // One notice per movie: damageReported stays set until openVideo clears it for the next one.
    if (damageReported || !hasVideo() || !player->getDamage(&damaged, &lastGood) || !damaged) {
        return;
    }
    damageReported = true;
    showNotice(damageText(lastGood));
}

wxString Controller::damageText(double lastGood)
{
    return wxString::Format(_("The rest of this movie is damaged, from %s"), ControlsPanel::timeText(lastGood));
}

wxString Controller::soundFailureText(int32_t code)
{
    return wxString::Format(_("Playing without sound: %s"), wxGetTranslation(wxString::FromUTF8(zarn_result_text(code))));
}

void Controller::onPlayerTime(wxCommandEvent& event)
{
    checkDamage();
    if (mainView != nullptr) {
        mainView->controlsPanel->setCurrentTime(eventTextToTime(event.GetString()));
    }
    // A movie that reached its end has stopped by now.
    playbackChanged();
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
    // Cleared before the frame is shown, so a frame published meanwhile queues a fresh event and
    // is not missed.
    framePending = false;
    checkDamage();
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
    // Text that doesn't parse leaves the time at 0.0.
    text.ToDouble(&time);
    return time;
}

std::vector<std::string> Controller::recentMovies()
{
    return recentFiles ? recentFiles->list() : std::vector<std::string>();
}

void Controller::openRecent(size_t index)
{
    const std::vector<std::string> paths = recentMovies();
    // An index past the current list does nothing.
    if (index >= paths.size()) {
        return;
    }
    const wxString path = wxString::FromUTF8(paths[index]);
    if (!wxFileExists(path)) {
        // The missing file leaves the list, and the menu is rebuilt, before the box shows.
        recentFiles->remove(paths[index]);
        refreshRecentMenu();
        wxMessageDialog box(topWindow(), wxString::Format(_("\"%s\" is not there any more."), path), _("Zarn Player"),
                            wxOK);
        box.SetExtendedMessage(_("It was moved, renamed or deleted, and leaves the list of recent movies."));
        box.ShowModal();
        return;
    }
    openVideo(path);
}

void Controller::clearRecent()
{
    if (recentFiles) {
        recentFiles->clear();
    }
    refreshRecentMenu();
}

void Controller::refreshAudioTrackMenu()
{
    frame* top = dynamic_cast<frame*>(topWindow());
    if (top == nullptr) {
        return;
    }
    std::vector<wxString> labels;
    if (hasVideo()) {
        const std::vector<Player::AudioTrack> tracks = player->getAudioTracks();
        for (size_t i = 0; i < tracks.size(); ++i) {
            labels.push_back(audioTrackLabel(static_cast<int>(i), tracks[i].name, tracks[i].channels));
        }
    }
    top->showAudioTracks(labels);
}

void Controller::selectAudioTrack(int index)
{
    // Choosing the track already playing does nothing and shows no notice.
    if (!hasVideo() || index == player->getSelectedAudioTrack()) {
        return;
    }
    if (player->selectAudioTrack(index) != ZARN_OK) {
        return;  // the codec has said why; the track playing stays
    }
    // A negative index turns the sound off.
    if (index < 0) {
        showNotice(_("No sound"));
        return;
    }
    const std::vector<Player::AudioTrack> tracks = player->getAudioTracks();
    if (static_cast<size_t>(index) < tracks.size()) {
        showNotice(wxString::Format(_("Sound: %s"),
                                    audioTrackTitle(index, tracks[index].name, tracks[index].channels)));
    }
}

wxString Controller::audioTrackTitle(int index, const std::string& name, int channels)
{
    wxString title = wxString::FromUTF8(name.c_str());
    // FromUTF8 gives an empty string for invalid UTF-8, so a non-empty name that comes out empty
    // is read as Latin-1 instead.
    if (title.empty() && !name.empty()) {
        title = wxString(name.c_str(), wxConvISO8859_1);  // a name that is not UTF-8
    }
    title.Replace("\t", " ");
    title.Trim().Trim(false);
    if (title.empty()) {
        // Example: index 0 with a blank name gives "Track 1".
        title = wxString::Format(_("Track %d"), index + 1);
    }
    const wxString layout = channels == 1 ? _("mono")
        : channels == 2                   ? _("stereo")
                                          : wxString::Format(_("%d channels"), channels);
    return wxString::Format("%s (%s)", title, layout);
}

wxString Controller::audioTrackLabel(int index, const std::string& name, int channels)
{
    wxString title = audioTrackTitle(index, name, channels);
    // Doubled so the menu shows a literal & rather than taking it as a key marker.
    title.Replace("&", "&&");
    // Only the first nine tracks get a key. Example: index 0, "English", 2 channels gives "&1
    // English (stereo)"; index 9 gives "10 ..." with no key.
    const wxString number = index < 9 ? wxString::Format("&%d", index + 1) : wxString::Format("%d", index + 1);
    return number + " " + title;
}

void Controller::refreshRecentMenu()
{
    if (frame* top = dynamic_cast<frame*>(topWindow())) {
        top->showRecentMovies(recentMovies());
    }
}

bool Controller::isResumeOn() const
{
    return resumeOn;
}

void Controller::setResumeOn(bool on)
{
    resumeOn = on;
    if (settings) {
        settings->setBool(Settings::RESUME, on);
    }
}

wxString Controller::resumedNotice(double position)
{
    return wxString::Format(_(L"Resumed at %s \u2014 Home to start from the beginning"),
                            ControlsPanel::timeText(position));
}

void Controller::leaveMovie()
{
    // The position is stored only for an identified movie that is still open, with resume on. The
    // identity and path are cleared in every case.
    if (!openMovie.path.empty() && hasVideo() && resumeStore && isResumeOn()) {
        resumeStore->leave(openMovie, player->getTime(), player->getDuration());
    }
    openMovie = MovieIdentity();
    moviePath.clear();
}

void Controller::playbackChanged()
{
    if (services) {
        services->update();
    }
}

void Controller::movieOpened(const wxString& path)
{
    const std::string name(path.utf8_str().data());
    // Counts each successful open, including the same file opened again.
    ++movieNumber;
    moviePath = name;
    if (recentFiles) {
        recentFiles->add(name);
        refreshRecentMenu();
    }
    refreshAudioTrackMenu();
    // A file the store can't identify gets no resume, and the empty identity makes leaveMovie skip
    // it later.
    if (!MovieIdentity::of(name, &openMovie)) {
        openMovie = MovieIdentity();
        return;
    }
    double position = 0.0;
    // The saved position is used only if the player accepts the seek; otherwise playback stays at
    // 0 and no notice shows.
    if (resumeStore && isResumeOn() && resumeStore->find(openMovie, player->getDuration(), &position) &&
        player->setTime(position) == ZARN_OK) {
        if (mainView != nullptr) {
            mainView->controlsPanel->setCurrentTime(position);
        }
        showNotice(resumedNotice(position));
        if (services) {
            services->seeked(position);
        }
    }
}
