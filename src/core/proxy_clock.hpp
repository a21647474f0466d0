// The proxy's clock: the time for the event log's timestamps and for the reply and password
// limits, which a test stops and moves by hand.
#pragma once

#include <cstdint>
#include <optional>

namespace varrow {

class proxy_clock {
  public:
    // Milliseconds since the Unix epoch, by the system clock unless a test has set the time.
    int64_t now_ms() const;

    // From now on the clock stands at `ms` until it is set or moved again.
    void set_ms(int64_t ms) { fixed_ = ms; }
    // Moves a set clock on (a running one is set first at its current time).
    void advance_ms(int64_t ms) { fixed_ = now_ms() + ms; }

  private:
    std::optional<int64_t> fixed_;
};

}  // namespace varrow
