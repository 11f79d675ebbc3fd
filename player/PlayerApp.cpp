#include "PlayerApp.h"

#include <wx/image.h>
#include <wx/intl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Controller.h"
#include "frame.h"

// The factory only; main() lives in main.cpp so that tests can drive the
// same application object.
wxIMPLEMENT_APP_NO_MAIN(PlayerApp);

wxIMPLEMENT_CLASS(PlayerApp, wxApp);

wxBEGIN_EVENT_TABLE(PlayerApp, wxApp)
wxEND_EVENT_TABLE()

bool PlayerApp::OnInit()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);

    const wxString title = _("Zarn Player");
    // The toolkit's default frame style without wxCLIP_CHILDREN.
    const long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX;
    frame* mainWindow = new frame(nullptr, frame::ID_FRAME, title, wxDefaultPosition, wxSize(400, 300), style);
    mainWindow->Show(true);

    if (Controller::get().init() < 0) {
        return false;
    }
    // zarn-player FILE: open and play it once the window runs (file
    // managers start the player so). One movie at a time: the rest are
    // named as ignored.
    std::vector<std::string> copies;
    for (int i = 0; i < argc; ++i) {
        copies.emplace_back(argv[i].utf8_str().data());
    }
    std::vector<const char*> args;
    for (const std::string& copy : copies) {
        args.push_back(copy.c_str());
    }
    const CommandLine line = CommandLine::parse(argc, args.data());
    if (!line.files.empty()) {
        Controller::get().openAtStartup(wxString::FromUTF8(line.files[0]));
    }
    for (size_t i = 1; i < line.files.size(); ++i) {
        std::fprintf(stderr, "zarn-player: one movie at a time: %s is ignored\n", line.files[i].c_str());
    }
    return true;
}

int PlayerApp::OnExit()
{
    Controller::get().shutdown();
    return wxApp::OnExit();
}
