#include "platform/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this, presents do not wait for a vblank: no display refreshes faster than 240 Hz.
constexpr double FastestPlausibleInterval = 0.6 / 240.0;
constexpr double LockTolerance = 0.02;

}  // namespace

PaceDecision DecidePace(double medianInterval, int reportedHz) {
    PaceDecision decision;
    decision.refreshHz = reportedHz > 0 ? reportedHz : 0;
    // A reported rate can lie (rounded, or simply wrong), so it only sets the bar that proves
    // presents wait; the measured interval then gives the rate.
    const double bar = reportedHz > 0 ? 0.6 / reportedHz : FastestPlausibleInterval;
    const bool vsyncWaits = medianInterval > 0 && medianInterval >= bar;
    if (!vsyncWaits) return decision;

    decision.refreshHz = 1.0 / medianInterval;
    const int k = static_cast<int>(std::lround(decision.refreshHz / PassesPerSecond));
    if (k >= 1 && std::fabs(decision.refreshHz / (PassesPerSecond * k) - 1.0) <= LockTolerance) {
        decision.mode = PaceMode::Locked;
        decision.presentsPerPass = k;
    } else if (decision.refreshHz > PassesPerSecond) {
        decision.mode = PaceMode::DeadlineVsync;
    }
    return decision;
}

void FramePacer::Measure(PacedDisplay& display) {
    if (samplesTaken_ == 0) {
        display.SetVsync(true);
        StartDeadlines(display.Now());
    }
    display.Present();
    const double first = display.Now();
    display.Present();
    samples_[samplesTaken_++] = display.Now() - first;
    if (samplesTaken_ < PaceSamples) {
        display.SleepUntil(NextDeadline(display.Now()));
        return;
    }
    std::nth_element(samples_, samples_ + PaceSamples / 2, samples_ + PaceSamples);
    decision_ = DecidePace(samples_[PaceSamples / 2], display.ReportedRefreshHz());
    if (decision_.mode == PaceMode::DeadlineTimer) display.SetVsync(false);
    measured_ = true;
    StartDeadlines(display.Now());
}

void FramePacer::StartDeadlines(double now) {
    base_ = now;
    passes_ = 0;
}

double FramePacer::NextDeadline(double now) {
    const double deadline = base_ + static_cast<double>(++passes_) * PassPeriod;
    if (now - deadline <= MaxLateFrames * PassPeriod) return deadline;
    StartDeadlines(now);
    return now;
}

void FramePacer::Flip(PacedDisplay& display) {
    if (!measured_) {
        Measure(display);
        return;
    }
    const double deadline = NextDeadline(display.Now());

    switch (decision_.mode) {
    case PaceMode::Locked: {
        for (int i = 0; i < decision_.presentsPerPass; ++i) display.Present();
        const double now = display.Now();
        const double vblank = 1.0 / decision_.refreshHz;
        if (now < deadline - vblank / 2) {
            // Presents returned well before a pass's worth of vblanks: vsync stopped waiting
            // (hidden window, driver change). Keep the pace by the clock until it waits again.
            display.SleepUntil(deadline);
        } else {
            // In step with the display: its vblanks set the pace, not our clock.
            StartDeadlines(now);
        }
        break;
    }
    case PaceMode::DeadlineVsync: {
        const double vblank = 1.0 / decision_.refreshHz;
        display.Present();
        while (display.Now() + vblank / 2 < deadline) display.Present();
        break;
    }
    case PaceMode::DeadlineTimer:
        display.Present();
        display.SleepUntil(deadline);
        break;
    }
}
