// The 30-second idle check that frees slots whose clients have fallen silent.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

inline constexpr int idle_timer_interval_ms = 30000;

void free_silent_slots(Proxy& px);

}  // namespace varrow
