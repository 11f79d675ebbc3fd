/*
 * Builds the top-level window's menus and its MainView, and turns menu choices and keys into calls
 * on the Controller singleton. The update-UI handlers decide which items are enabled and checked
 * each time wxWidgets asks, using the Controller's current state, so the only menu state kept here
 * is the two rebuilt submenus. Keys go through OnCharHook, which looks them up in a fixed table
 * and either calls the Controller or sends the matching menu event. Create must run CreateControls
 * first, because the minimum size comes from the MainView that CreateControls registers with the
 * Controller.
 */
#include "frame.h"

#include <wx/intl.h>
#include <wx/menu.h>

#include "Controller.h"
#include "ControlsPanel.h"
#include "MainView.h"
#include "RecentFiles.h"

wxIMPLEMENT_CLASS(frame, wxFrame);

wxBEGIN_EVENT_TABLE(frame, wxFrame)
    EVT_MENU(ID_OPEN_VIDEO, frame::OnOpenVideoClick)
    EVT_MENU(ID_CLOSE_VIDEO, frame::OnCloseVideoClick)
    EVT_UPDATE_UI(ID_CLOSE_VIDEO, frame::OnCloseVideoUpdate)
    EVT_MENU(ID_EXIT, frame::OnExitClick)
    EVT_MENU(ID_PLAY, frame::OnPlayClick)
    EVT_UPDATE_UI(ID_PLAY, frame::OnPlayUpdate)
    EVT_MENU(ID_PAUSE, frame::OnPauseClick)
    EVT_UPDATE_UI(ID_PAUSE, frame::OnPauseUpdate)
    EVT_MENU(ID_STOP, frame::OnStopClick)
    EVT_UPDATE_UI(ID_STOP, frame::OnStopUpdate)
    EVT_MENU(ID_ABOUT, frame::OnAboutClick)
    EVT_MENU_RANGE(ID_RECENT_FIRST, ID_RECENT_LAST, frame::OnRecentClick)
    EVT_MENU(ID_CLEAR_RECENT, frame::OnClearRecentClick)
    EVT_UPDATE_UI(ID_CLEAR_RECENT, frame::OnClearRecentUpdate)
    EVT_MENU(ID_RESUME, frame::OnResumeClick)
    EVT_UPDATE_UI(ID_RESUME, frame::OnResumeUpdate)
    EVT_MENU_RANGE(ID_AUDIO_TRACK_NONE, ID_AUDIO_TRACK_LAST, frame::OnAudioTrackClick)
    EVT_UPDATE_UI_RANGE(ID_AUDIO_TRACK_NONE, ID_AUDIO_TRACK_LAST, frame::OnAudioTrackUpdate)
    EVT_CHAR_HOOK(frame::OnCharHook)
wxEND_EVENT_TABLE()

frame::frame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
             long style)
    : wxFrame()
{
    Create(parent, id, caption, pos, size, style);
}

bool frame::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style)
{
    wxFrame::Create(parent, id, caption, pos, size, style, "frame");
    CreateControls();
    // Never so small that a control is cut off or the timeline vanishes.
    if (MainView* view = Controller::get().mainView) {
        // Applied only when a MainView was found; the minimum is derived from the controls panel's
        // minimum size.
        SetMinClientSize(Controller::minimumClientSize(view->controlsPanel->GetMinSize()));
    }
    Centre(wxBOTH);
    SetClientSize(512, 384);
    return true;
}

void frame::CreateControls()
{
    wxMenuBar* menuBar = new wxMenuBar;

    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(ID_OPEN_VIDEO, _("Open Video") + "\tCtrl+O", wxEmptyString, wxITEM_NORMAL);
    recentMenu = new wxMenu;
    fileMenu->AppendSubMenu(recentMenu, _("Open Recent"));
    // recentMenu is set just above, and showRecentMovies does nothing while it is null. With no
    // paths, the submenu holds only Clear.
    showRecentMovies({});
    fileMenu->Append(ID_CLOSE_VIDEO, _("Close Video") + "\tCtrl+W", wxEmptyString, wxITEM_NORMAL);
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_EXIT, _("Exit") + "\tCtrl+Q", wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(fileMenu, _("&File"));

    wxMenu* playbackMenu = new wxMenu;
    playbackMenu->Append(ID_PLAY, _("Play") + "\tSpace", wxEmptyString, wxITEM_NORMAL);
    playbackMenu->Append(ID_PAUSE, _("Pause") + "\tSpace", wxEmptyString, wxITEM_NORMAL);
    playbackMenu->Append(ID_STOP, _("Stop"), wxEmptyString, wxITEM_NORMAL);
    playbackMenu->AppendSeparator();
    audioTrackMenu = new wxMenu;
    playbackMenu->Append(ID_AUDIO_TRACK_MENU, _("Audio Track"), audioTrackMenu);
    // With no labels, the submenu holds only None until a movie supplies its tracks.
    showAudioTracks({});
    playbackMenu->AppendCheckItem(ID_RESUME, _("Resume Where I Left Off"));
    menuBar->Append(playbackMenu, _("&Playback"));

    wxMenu* helpMenu = new wxMenu;
    helpMenu->Append(ID_ABOUT, _("About"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(helpMenu, _("&Help"));

    SetMenuBar(menuBar);

    new MainView(this, ID_MAIN_VIEW, wxDefaultPosition, wxSize(100, 100), wxNO_BORDER, "MainView");
    // The Controller reaches the view through this pointer, which is null when the window found is
    // not a MainView.
    Controller::get().mainView = dynamic_cast<MainView*>(FindWindow(ID_MAIN_VIEW));
}

void frame::OnOpenVideoClick(wxCommandEvent& event)
{
    Controller::get().openVideoDialog();
    event.Skip();
}

void frame::OnCloseVideoClick(wxCommandEvent& event)
{
    Controller::get().closeVideo();
    event.Skip();
}

void frame::OnCloseVideoUpdate(wxUpdateUIEvent& event)
{
    event.Enable(Controller::get().hasVideo());
}

void frame::OnExitClick(wxCommandEvent& event)
{
    // For a top-level window, Destroy has wxWidgets delete the frame later rather than at once.
    Destroy();
    event.Skip();
}

void frame::OnPlayClick(wxCommandEvent& event)
{
    Controller::get().play();
    event.Skip();
}

void frame::OnPlayUpdate(wxUpdateUIEvent& event)
{
    event.Enable(Controller::get().canPlay());
}

void frame::OnPauseClick(wxCommandEvent& event)
{
    Controller::get().pause();
    event.Skip();
}

void frame::OnPauseUpdate(wxUpdateUIEvent& event)
{
    event.Enable(Controller::get().canPause());
}

void frame::OnStopClick(wxCommandEvent& event)
{
    Controller::get().stop();
    event.Skip();
}

void frame::OnStopUpdate(wxUpdateUIEvent& event)
{
    event.Enable(Controller::get().canStop());
}

void frame::OnAboutClick(wxCommandEvent& event)
{
    Controller::get().showAbout();
    event.Skip();
}

void frame::showRecentMovies(const std::vector<std::string>& paths)
{
    if (recentMenu == nullptr) {
        return;
    }
    // Removes every item, the separator and Clear included, so the menu is rebuilt from nothing
    // each time.
    while (recentMenu->GetMenuItemCount() > 0) {
        recentMenu->Destroy(recentMenu->FindItemByPosition(0));
    }
    // ID_RECENT_LAST - ID_RECENT_FIRST is 9, so at most ten entries get ids and an eleventh path
    // is not shown.
    for (size_t i = 0; i < paths.size() && i <= ID_RECENT_LAST - ID_RECENT_FIRST; ++i) {
        recentMenu->Append(ID_RECENT_FIRST + static_cast<int>(i),
                           wxString::FromUTF8(RecentFiles::menuLabel(i, paths[i])));
    }
    // The separator goes only between the entries and Clear, so an empty list shows Clear alone.
    if (!paths.empty()) {
        recentMenu->AppendSeparator();
    }
    recentMenu->Append(ID_CLEAR_RECENT, _("Clear"));
}

void frame::showAudioTracks(const std::vector<wxString>& labels)
{
    if (audioTrackMenu == nullptr) {
        return;
    }
    while (audioTrackMenu->GetMenuItemCount() > 0) {
        audioTrackMenu->Destroy(audioTrackMenu->FindItemByPosition(0));
    }
    audioTrackMenu->AppendRadioItem(ID_AUDIO_TRACK_NONE, _("None"));
    // Capped at 1024 tracks, the number of ids reserved from ID_AUDIO_TRACK_FIRST.
    for (size_t i = 0; i < labels.size() && i <= ID_AUDIO_TRACK_LAST - ID_AUDIO_TRACK_FIRST; ++i) {
        audioTrackMenu->AppendRadioItem(ID_AUDIO_TRACK_FIRST + static_cast<int>(i), labels[i]);
    }
}

void frame::OnAudioTrackClick(wxCommandEvent& event)
{
    const int id = event.GetId();
    // None becomes -1 and any other item its index: id ID_AUDIO_TRACK_FIRST + 2 selects track 2.
    Controller::get().selectAudioTrack(id == ID_AUDIO_TRACK_NONE ? -1 : id - ID_AUDIO_TRACK_FIRST);
    event.Skip();
}

void frame::OnAudioTrackUpdate(wxUpdateUIEvent& event)
{
    Controller& controller = Controller::get();
    event.Enable(controller.hasVideo());
    // player is dereferenced only when there is a video; otherwise the selection counts as none.
    const int selected = controller.hasVideo() ? controller.player->getSelectedAudioTrack() : -1;
    const int id = event.GetId();
    // Runs once for each item in the range and checks only the one that matches: selected 0 checks
    // ID_AUDIO_TRACK_FIRST, and -1 checks None.
    event.Check(id == (selected < 0 ? ID_AUDIO_TRACK_NONE : ID_AUDIO_TRACK_FIRST + selected));
}

void frame::OnRecentClick(wxCommandEvent& event)
{
    // The item's offset from ID_RECENT_FIRST is its index in the list shown, most recent first:
    // ID_RECENT_FIRST + 3 opens the fourth entry.
    Controller::get().openRecent(static_cast<size_t>(event.GetId() - ID_RECENT_FIRST));
    event.Skip();
}

void frame::OnClearRecentClick(wxCommandEvent& event)
{
    Controller::get().clearRecent();
    event.Skip();
}

void frame::OnClearRecentUpdate(wxUpdateUIEvent& event)
{
    // Clear alone makes a count of one. The first entry adds itself and a separator, so more than
    // one item means there is something to clear.
    event.Enable(recentMenu != nullptr && recentMenu->GetMenuItemCount() > 1);
}

void frame::OnResumeClick(wxCommandEvent& event)
{
    // For a check item, IsChecked gives the state after the click.
    Controller::get().setResumeOn(event.IsChecked());
    event.Skip();
}

void frame::OnResumeUpdate(wxUpdateUIEvent& event)
{
    event.Check(Controller::get().isResumeOn());
}

frame::KeyAction frame::keyAction(int keyCode, int modifiers)
{
    // Searched in order, and the first exact match wins. Modifiers must match exactly, so
    // Shift+Left or Ctrl+Space find nothing and give KEY_NONE.
    static const struct {
        int keyCode;
        int modifiers;
        KeyAction action;
    } keyBindings[] = {
        {WXK_SPACE, wxMOD_NONE, KEY_PLAY_PAUSE},
        {WXK_LEFT, wxMOD_NONE, KEY_SEEK_BACK},
        {WXK_RIGHT, wxMOD_NONE, KEY_SEEK_FORWARD},
        {WXK_HOME, wxMOD_NONE, KEY_SEEK_START},
        {'F', wxMOD_NONE, KEY_FULL_SCREEN},
        {WXK_ESCAPE, wxMOD_NONE, KEY_LEAVE_FULL_SCREEN},
        {'O', wxMOD_CONTROL, KEY_OPEN},
        {'W', wxMOD_CONTROL, KEY_CLOSE},
        {'Q', wxMOD_CONTROL, KEY_EXIT},
        {'M', wxMOD_NONE, KEY_MUTE},
        {WXK_UP, wxMOD_NONE, KEY_VOLUME_UP},
        {WXK_DOWN, wxMOD_NONE, KEY_VOLUME_DOWN},
        {'.', wxMOD_NONE, KEY_NEXT_PICTURE},
        {',', wxMOD_NONE, KEY_PREVIOUS_PICTURE},
        {'S', wxMOD_NONE, KEY_SAVE_PICTURE},
        {'I', wxMOD_NONE, KEY_STATISTICS},
    };
    for (const auto& binding : keyBindings) {
        if (binding.keyCode == keyCode && binding.modifiers == modifiers) {
            return binding.action;
        }
    }
    return KEY_NONE;
}

void frame::OnCharHook(wxKeyEvent& event)
{
    Controller& controller = Controller::get();
    // The menu commands go through the menus' own handlers, as if chosen.
    auto command = [this](int id) {
        // A menu event with this frame as its source, processed as if the item were chosen, so the
        // key and the menu share one handler.
        wxCommandEvent menu(wxEVT_MENU, id);
        menu.SetEventObject(this);
        ProcessWindowEvent(menu);
    };
    switch (keyAction(event.GetKeyCode(), event.GetModifiers())) {
    case KEY_PLAY_PAUSE:
        controller.togglePlayPause();
        break;
    case KEY_SEEK_BACK:
        controller.seekBy(-SEEK_STEP_SECONDS);
        break;
    case KEY_SEEK_FORWARD:
        controller.seekBy(SEEK_STEP_SECONDS);
        break;
    case KEY_SEEK_START:
        controller.seek(0.0);
        break;
    case KEY_FULL_SCREEN:
        controller.toggleFullScreen();
        break;
    case KEY_LEAVE_FULL_SCREEN:
        // Outside full screen, Escape is skipped so it takes its usual way.
        if (!controller.isFullScreen()) {
            event.Skip();
            return;
        }
        controller.leaveFullScreen();
        break;
    case KEY_OPEN:
        command(ID_OPEN_VIDEO);
        break;
    case KEY_CLOSE:
        if (controller.hasVideo()) {  // as the menu item is enabled
            command(ID_CLOSE_VIDEO);
        }
        break;
    case KEY_EXIT:
        // Exit goes through OnExitClick, which destroys the frame.
        command(ID_EXIT);
        break;
    case KEY_MUTE:
        controller.toggleMute();
        break;
    case KEY_VOLUME_UP:
        controller.changeVolume(Controller::VOLUME_STEP);
        break;
    case KEY_VOLUME_DOWN:
        controller.changeVolume(-Controller::VOLUME_STEP);
        break;
    case KEY_NEXT_PICTURE:
        controller.stepPicture(1);
        break;
    case KEY_PREVIOUS_PICTURE:
        controller.stepPicture(-1);
        break;
    case KEY_SAVE_PICTURE:
        controller.savePicture();
        break;
    case KEY_STATISTICS:
        controller.toggleStatistics();
        break;
    case KEY_NONE:
        event.Skip();  // Tab, Enter and the rest take their usual way
        break;
    }
}
