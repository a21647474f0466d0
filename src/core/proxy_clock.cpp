// The machine's clocks behind the proxy's clock.
#include "core/proxy_clock.hpp"

#include <chrono>
#include <utility>

namespace varrow {

namespace {

template <class Clock>
int64_t milliseconds_of() {
    const auto since = Clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

proxy_clock::proxy_clock()
    : proxy_clock(milliseconds_of<std::chrono::system_clock>,
                  milliseconds_of<std::chrono::steady_clock>) {}

proxy_clock::proxy_clock(source time_of_day_ms, source monotonic_ms)
    : time_of_day_(std::move(time_of_day_ms)), monotonic_(std::move(monotonic_ms)) {
    // Calls the members, since the parameters have been moved from. With a time of day of 1000000
    // and a monotonic time of 400 the offset is 999600, so 50 ms later `now_ms` gives 1000050,
    // whatever the time of day has become.
    offset_ = time_of_day_() - monotonic_();
}

int64_t proxy_clock::now_ms() const {
    if (fixed_) return *fixed_;
    return offset_ + monotonic_();
}

int64_t proxy_clock::wall_ms() const {
    if (fixed_) return *fixed_;
    return time_of_day_();
}

}  // namespace varrow
