/*
 * Turns the time since a notice was shown into its opacity and into the delay before the fade
 * needs another redraw.
 */
#include "NoticeFade.h"

#include <algorithm>
#include <cmath>

void NoticeFade::show(double now)
{
    shownAt = now;
}

double NoticeFade::alpha(double now) const
{
    if (shownAt < 0.0) {
        return 0.0;
    }
    const double age = std::max(0.0, now - shownAt);
    if (age < HOLD_SECONDS) {
        return 1.0;
    }
    return std::max(0.0, 1.0 - (age - HOLD_SECONDS) / FADE_SECONDS);
}

double NoticeFade::nextDue(double now) const
{
    if (shownAt < 0.0) {
        return -1.0;
    }
    const double age = std::max(0.0, now - shownAt);
    if (age < HOLD_SECONDS) {
        return HOLD_SECONDS - age;
    }
    if (age >= HOLD_SECONDS + FADE_SECONDS) {
        return -1.0;
    }
    // The next step boundary of the fade, or its end.
    const double intoFade = age - HOLD_SECONDS;
    // The 1e-9 keeps an exact step boundary from rounding down. At age 1.62 the notice is 0.12
    // into the fade, the next step is at 0.15, and 0.03 s is due.
    const double nextStep = (std::floor(intoFade / STEP_SECONDS + 1e-9) + 1.0) * STEP_SECONDS;
    return std::min(nextStep, FADE_SECONDS) - intoFade;
}
