// The application's coordinator between the windows and the one Player.
#pragma once

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Player.h"
#include "RecentFiles.h"
#include "ResumeStore.h"
#include "Settings.h"

class SessionServices;

class MainView;

// Carries one playback time, as text, from the Controller to itself.
wxDECLARE_EVENT(EVT_PLAYER_TIME, wxCommandEvent);
// Sent from a movie's worker thread when it has published a new frame.
wxDECLARE_EVENT(EVT_FRAME_PUBLISHED, wxThreadEvent);

class Controller : public wxEvtHandler, public PlayerListener {
    wxDECLARE_DYNAMIC_CLASS(Controller);
    wxDECLARE_EVENT_TABLE();

public:
    static Controller& get();

    // 0, or -1 (no main view registered), -2 (the Player's GL set-up failed).
    int init();
    void shutdown();

    void openVideo(const wxString& path);
    void openVideoDialog();
    void closeVideo();
    int play();
    int pause();
    int stop();
    void seek(double seconds);

    // The keys' actions (beyond the menus): play or pause, seek relative to
    // the playback time (held inside the movie), full screen, sound.
    void togglePlayPause();
    void seekBy(double seconds);
    void toggleFullScreen();
    void leaveFullScreen();
    bool isFullScreen() const;
    void toggleMute();
    void changeVolume(int percent);
    // Sets the volume (0 to 100) and unmutes, as the volume slider does.
    void setVolume(int percent);
    int getVolume() const { return volume; }
    bool isMuted() const { return muted; }
    // The notices of a seek ("00:12:39 / 01:45:00") and of the sound
    // ("Volume 80%", "Mute").
    static wxString positionText(double time, double duration);
    static wxString volumeText(int volume, bool muted);
    // The notices of a movie that stopped early at damage, after its last
    // good picture at `lastGood` seconds, and of one that plays silent.
    static wxString damageText(double lastGood);
    static wxString soundFailureText(int32_t code);
    // Period and comma: the next or the previous picture, pausing first.
    void stepPicture(int direction);
    // The time to seek to for the picture `direction` (+1 or -1) pictures
    // from the one shown at `time`, at `frameRate` pictures a second, kept
    // inside 0 ... duration.
    static double pictureStepTarget(double time, double frameRate, int direction, double duration);
    // S: saves the picture shown, at the movie's size, as a PNG in the
    // user's pictures folder, and says where.
    void savePicture();
    // I: the statistics over the picture, on or off; their text now.
    void toggleStatistics();
    wxString statisticsText();
    // Gives the keyboard focus back to the picture, in a window on top:
    // after a dialog, and before the focused control is hidden, so that
    // the window's keys keep working.
    void focusPicture();
    // Volume steps of the Up and Down keys, in percent.
    static constexpr int VOLUME_STEP = 10;

    // Writes a short line over the picture that fades after a moment
    // ("Volume 80%", "Resumed at ..."); nothing without a window.
    void showNotice(const wxString& text);

    // The file named on the command line, opened once the event loop runs.
    void openAtStartup(const wxString& path);

    // File > Open Recent: the list, most recent first; opening an entry
    // whose file is gone says so and takes it off the list.
    std::vector<std::string> recentMovies();
    void openRecent(size_t index);
    void clearRecent();
    // Playback > Resume Where I Left Off (kept in the settings file).
    bool isResumeOn() const;
    void setResumeOn(bool on);
    // Playback > Audio Track: plays track `index` (or none for -1), the
    // same moment going on with picture and sound together.
    void selectAudioTrack(int index);
    // Audio track `index` (0 first) in words: its name (or "Track N") and
    // its channels, "English (stereo)"; and as a menu item, with its number
    // as the item's key (1 to 9).
    static wxString audioTrackTitle(int index, const std::string& name, int channels);
    static wxString audioTrackLabel(int index, const std::string& name, int channels);

    // The open movie's file (empty without one), and how many movies have
    // opened so far (each is a new track on the session bus).
    const std::string& getMoviePath() const { return moviePath; }
    int64_t getMovieNumber() const { return movieNumber; }

    // The line shown when a movie starts where it was left.
    static wxString resumedNotice(double position);

    bool hasVideo() const;
    bool canPlay() const;
    bool canPause() const;
    bool canStop() const;

    void showAbout();

    void onTimeUpdate(double time) override;
    void onPlayerTime(wxCommandEvent& event);
    void onFramePublished(wxThreadEvent& event);

    // The client size for a video of `video` pixels with the controls
    // (`panelHeight`) under it, inside `available` (the work area less the
    // window's frame): the video's own size when it fits, otherwise the
    // largest size of the video's aspect that fits.
    // Never below `minimum` (the picture is then letterboxed inside).
    static wxSize fitClientSize(const wxSize& video, int panelHeight, const wxSize& available,
                                const wxSize& minimum = wxSize(0, 0));
    // The smallest client area in which every control shows, the timeline
    // is usable and a picture remains: the controls' own minimum width (at
    // least MIN_CLIENT_WIDTH) by their height plus MIN_PICTURE_HEIGHT.
    static wxSize minimumClientSize(const wxSize& panelMinimum);
    static constexpr int MIN_CLIENT_WIDTH = 400;
    static constexpr int MIN_PICTURE_HEIGHT = 120;
    // The one line the error box adds under "Couldn't open Zarn video", from
    // the codec's cause of the failure (zarn_get_open_failure) and whether
    // the path names an existing file.
    static wxString openFailureReason(int32_t cause, bool fileExists);
    // What the error box says under its message: the file's name, the
    // reason, and a hint when one helps (a WebM file: zrn remux converts it).
    static wxString openFailureDetails(const wxString& path, const wxString& reason);
    // A drop the picture does not take is said so, not silently ignored.
    void refuseDrop(const wxArrayString& filenames);

    // The text an EVT_PLAYER_TIME event carries for `time`, and back.
    static wxString timeToEventText(double time);
    static double eventTextToTime(const wxString& text);

    // How many times shutdown has run (the exit path runs it once).
    int getShutdownCount() const { return shutdownCount; }

    std::shared_ptr<Player> player;
    MainView* mainView;
    wxString glVendor;
    wxString glRenderer;
    wxString glVersion;
    wxString glShadingLanguageVersion;

private:
    Controller();
    ~Controller() override;

    // Sizes the window to the open video inside the display's work area.
    void fitWindowToVideo();
    // No movie: the title alone and the window at 512x384.
    void showEmptyWindow();
    void applyVolume();
    // Tells once per movie when playback has stopped early at damage.
    void checkDamage();
    // Called on a movie's worker thread for each published frame.
    void framePublished();

    // Remembers where the open movie is left (or forgets it near its ends).
    void leaveMovie();
    // A movie has opened from `path`: it tops the recent list, and starts
    // where it was left.
    void movieOpened(const wxString& path);
    void refreshRecentMenu();
    // Lists the open movie's audio tracks in Playback > Audio Track.
    void refreshAudioTrackMenu();
    // The movie, its state or the volume may have changed: the session bus
    // and the screen saver learn it.
    void playbackChanged();

    std::unique_ptr<ResumeStore> resumeStore;
    std::unique_ptr<RecentFiles> recentFiles;
    std::unique_ptr<Settings> settings;
    // The open movie as the resume store knows it; path empty when unknown.
    MovieIdentity openMovie;
    std::string moviePath;
    int64_t movieNumber = 0;
    std::unique_ptr<SessionServices> services;
    bool resumeOn = true;

    int shutdownCount = 0;
    int volume = 100;
    bool muted = false;
    bool damageReported = false;
    // Set when a movie was opened or refused in full screen: the window
    // takes its size on leaving it.
    bool fitOnLeavingFullScreen = false;
    bool emptyOnLeavingFullScreen = false;
    // The folder of the movie last opened: the open dialog starts there.
    wxString lastFolder;
    // Set while an EVT_FRAME_PUBLISHED is queued and not yet handled, so a
    // busy GUI gets one wake-up, not one per frame.
    std::atomic<bool> framePending{false};
};
