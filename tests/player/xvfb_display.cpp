#include "xvfb_display.h"

#include <cstdio>
#include <cstdlib>

bool XvfbDisplay::start()
{
    const std::string number = process.start(
        [](int fd) {
            return std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", "1280x1024x24",
                                            "-nolisten", "tcp", "-noreset"};
        },
        true);
    if (number.empty()) {
        return false;
    }
    display = ":" + number;
    return true;
}

void XvfbDisplay::stop()
{
    process.stop();
}

void usePlayerTestEnvironment(const XvfbDisplay& xvfb, const std::string& scratchDir)
{
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const std::string alsa = scratchDir + "/alsa-null.conf";
    if (FILE* f = std::fopen(alsa.c_str(), "w")) {
        std::fputs("pcm.!default { type null }\n", f);
        std::fclose(f);
    }
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + alsa).c_str(), 1);
    // What the player keeps between runs stays in the test's folder.
    setenv("XDG_STATE_HOME", (scratchDir + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratchDir + "/config").c_str(), 1);
    // No session bus of the user's: the player neither takes the user's
    // media keys nor keeps the user's screen on.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Nor the user's desktop settings; the settings store of the desktop
    // (dconf) would also end the process when a test's bus goes away.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_RUNTIME_DIR", scratchDir.c_str(), 1);
}
