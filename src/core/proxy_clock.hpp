// The proxy's clock: the time for the delay ring, the timers and the reply and password limits,
// which never jumps when the machine's time of day is corrected, and the time of day for the
// event log's timestamps and the demo files' names. A test stops and moves it by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace varrow {

class proxy_clock {
  public:
    using source = std::function<int64_t()>;

    // Reads the machine's time of day and its monotonic clock, in milliseconds.
    proxy_clock();
    // Reads the given sources instead (a test's).
    proxy_clock(source time_of_day_ms, source monotonic_ms);

    // Milliseconds that only move forward, at the rate of real time: the time of day when the
    // clock was made plus the monotonic time since. A correction of the time of day (an NTP step,
    // a machine woken from sleep) neither cuts a delay short nor stalls it.
    int64_t now_ms() const;
    // Milliseconds since the Unix epoch by the machine's time of day, for what names a moment.
    int64_t wall_ms() const;

    // From now on both stand at `ms` until it is set or moved again.
    void set_ms(int64_t ms) { fixed_ = ms; }
    // Moves a set clock on (a running one is set first at its current time).
    void advance_ms(int64_t ms) { fixed_ = now_ms() + ms; }

  private:
    source time_of_day_;
    source monotonic_;
    int64_t offset_ = 0;  // the time of day at the start less the monotonic time then
    std::optional<int64_t> fixed_;
};

}  // namespace varrow
