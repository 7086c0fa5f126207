// Sixty passes a second on any display. The game counts every speed in frames, so it must see
// 60 presents a second whether the display runs at 60, 120, 144 or 50 Hz, and whether or not the
// driver's vsync really waits (SDL simulates it with whole-millisecond sleeps, 62.5 Hz at "60").
//
// The pacer measures what presenting does instead of trusting what the renderer reports:
//   Locked         vsync waits and the display runs at k × 60 Hz (±2 %): present k times a pass,
//                  following the vertical blank exactly (59.94 Hz then gives 59.94 passes).
//   DeadlineVsync  vsync waits, display faster than 60 Hz but no multiple of it (75, 144 Hz):
//                  present again while the next vblank still comes before the pass's deadline.
//   DeadlineTimer  vsync does not wait, or the display is slower than 60 Hz: vsync off, one
//                  present, then sleep until the deadline.
// Deadlines are base + n/60 s, so rounding never drifts; a pass that comes more than three
// frames late (a stall, a dragged window) starts a new base instead of rushing to catch up.
//
// Measuring must not hold up the first picture: during the first PaceSamples passes each pass
// presents twice in a row with vsync on (the gap between the two is one refresh when vsync
// waits) and is then paced by the clock; the mode is decided after the last of them.
#pragma once

#include <cstdint>

// The display the pacer drives. The SDL device gives the real one; tests give a simulated one.
class PacedDisplay {
public:
    virtual ~PacedDisplay() = default;
    // Seconds on a monotonic clock.
    virtual double Now() = 0;
    // Shows the frame already uploaded, once; waits for the vertical blank while vsync is on
    // and the driver honours it.
    virtual void Present() = 0;
    // Returns at `time` or (briefly) after it; at once when `time` has passed.
    virtual void SleepUntil(double time) = 0;
    virtual void SetVsync(bool on) = 0;
    // The refresh rate the system claims, 0 when it does not know.
    virtual int ReportedRefreshHz() = 0;
};

enum class PaceMode : uint8_t { Locked, DeadlineVsync, DeadlineTimer };

constexpr double PassesPerSecond = 60.0;
constexpr double PassPeriod = 1.0 / PassesPerSecond;
constexpr int PaceSamples = 15;  // present intervals whose median gives the refresh rate
constexpr int MaxLateFrames = 3;

struct PaceDecision {
    PaceMode mode = PaceMode::DeadlineTimer;
    int presentsPerPass = 1;  // Locked only
    double refreshHz = 0;     // as measured when vsync waits, else as reported (0 unknown)
};

// The mode for a measured median present interval (seconds, vsync on) and the reported rate.
PaceDecision DecidePace(double medianInterval, int reportedHz);

class FramePacer {
public:
    // Shows the uploaded frame (once or more) and returns when the next pass may begin. The
    // first PaceSamples calls, and those after Remeasure, also measure the display.
    void Flip(PacedDisplay& display);
    // The window moved to another display, or came back after a long pause: measure again.
    void Remeasure() {
        measured_ = false;
        samplesTaken_ = 0;
    }
    bool IsMeasuring() const { return !measured_; }

    const PaceDecision& Decision() const { return decision_; }

private:
    void Measure(PacedDisplay& display);
    void StartDeadlines(double now);
    // The pass's deadline, or now when the pass came too late to keep the old base.
    double NextDeadline(double now);

    bool measured_ = false;
    int samplesTaken_ = 0;
    double samples_[PaceSamples] = {};
    PaceDecision decision_;
    double base_ = 0;     // the time of pass 0 of the current run of deadlines
    int64_t passes_ = 0;  // passes since base_
};
