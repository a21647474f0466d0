// The system clock behind the proxy's clock.
#include "core/proxy_clock.hpp"

#include <chrono>

namespace varrow {

int64_t proxy_clock::now_ms() const {
    if (fixed_) return *fixed_;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace varrow
