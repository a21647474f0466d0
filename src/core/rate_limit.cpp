// Token buckets and the table of buckets by address.
#include "core/rate_limit.hpp"

#include <algorithm>

namespace varrow {

namespace {

size_t table_index(uint32_t address) {
    // Neighbouring addresses land far apart.
    static_assert(address_limit::table_size == 1024);
    return static_cast<size_t>((address * 2654435761u) >> 22);
}

}  // namespace

void token_bucket::refill(int64_t now_ms) {
    if (!started_) {
        started_ = true;
        last_ms_ = now_ms;
        return;
    }
    // A clock set back gives nothing, and the bucket counts from the new time on.
    const int64_t elapsed = std::max<int64_t>(0, now_ms - last_ms_);
    credit_ms_ = std::min(capacity(), credit_ms_ + elapsed);
    last_ms_ = now_ms;
}

bool token_bucket::ready(int64_t now_ms) {
    refill(now_ms);
    return credit_ms_ >= rate_.interval_ms;
}

bool token_bucket::take(int64_t now_ms) {
    if (!ready(now_ms)) return false;
    credit_ms_ -= rate_.interval_ms;
    return true;
}

bool token_bucket::full(int64_t now_ms) {
    refill(now_ms);
    return credit_ms_ >= capacity();
}

token_bucket& address_limit::bucket(uint32_t address, int64_t now_ms) {
    entry& e = entries_[table_index(address)];
    if (!e.used || (e.address != address && e.bucket.full(now_ms))) {
        e.address = address;
        e.used = true;
        e.bucket = token_bucket(rate_);
    }
    return e.bucket;
}

bool request_limit::ready(uint32_t ip, int64_t now_ms) {
    return per_address_.bucket(ip, now_ms).ready(now_ms) && overall_.ready(now_ms);
}

bool request_limit::take(uint32_t ip, int64_t now_ms) {
    if (!ready(ip, now_ms)) return false;
    per_address_.bucket(ip, now_ms).take(now_ms);
    overall_.take(now_ms);
    return true;
}

}  // namespace varrow
