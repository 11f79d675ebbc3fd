#pragma once

// When a notice on the picture is drawn and how opaque: fully for
// HOLD_SECONDS after it is shown, then fading out over FADE_SECONDS in
// steps of STEP_SECONDS. Once it has faded nothing is due any more, so an
// idle window draws nothing and wakes for nothing.
class NoticeFade {
public:
    static constexpr double HOLD_SECONDS = 1.5;
    static constexpr double FADE_SECONDS = 0.4;
    static constexpr double STEP_SECONDS = 0.05;

    // A notice is shown at `now` (seconds of a monotonic clock); a second one
    // replaces the first and starts its time again.
    void show(double now);
    // Hides the notice at once.
    void hide() { shownAt = -1.0; }
    // Opacity at `now`: 1 while held, falling to 0, 0 once faded or hidden.
    double alpha(double now) const;
    // Seconds from `now` until the picture must be drawn again for the fade
    // (the end of the hold, or the next fading step); negative when nothing
    // is due (no notice, or it has faded out).
    double nextDue(double now) const;
    bool visible(double now) const { return alpha(now) > 0.0; }

private:
    double shownAt = -1.0;
};
