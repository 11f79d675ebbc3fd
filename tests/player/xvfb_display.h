// An Xvfb X server of the test's own, on a free display number.
#pragma once

#include <string>

#include "helper_process.h"

class XvfbDisplay {
public:
    // Starts Xvfb with -displayfd and waits until it reports its display.
    bool start();
    void stop();
    ~XvfbDisplay() { stop(); }

    // ":N", valid after start() returned true.
    const std::string& name() const { return display; }

private:
    HelperProcess process;
    std::string display;
};

// The environment the player needs on that display: software GL, a null
// ALSA device (configuration written to `scratchDir`), and the XDG state and
// configuration folders inside `scratchDir`, no session bus and no desktop
// settings store.
void usePlayerTestEnvironment(const XvfbDisplay& xvfb, const std::string& scratchDir);
