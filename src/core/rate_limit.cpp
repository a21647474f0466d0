// Token buckets and the table of buckets by address.
#include "core/rate_limit.hpp"

#include <algorithm>

namespace varrow {

namespace {

size_t table_index(uint32_t address) {
    // Neighbouring addresses land far apart.
    static_assert(address_limit::table_size == 1024);
    // The product wraps at 32 bits and the shift keeps its top 10, so the index is 0..1023;
    // another table size needs another shift.
    return static_cast<size_t>((address * 2654435761u) >> 22);
}

}  // namespace

void token_bucket::refill(int64_t now_ms) {
    // The first call only starts the clock; otherwise the whole of `now_ms` would count as elapsed
    // time.
    if (!started_) {
        started_ = true;
        last_ms_ = now_ms;
        return;
    }
    // A clock set back gives nothing, and the bucket counts from the new time on.
    const int64_t elapsed = std::max<int64_t>(0, now_ms - last_ms_);
    // With burst 3 and interval 1000 the cap is 3000: a credit of 500 after 700 ms becomes 1200,
    // and a take leaves 200.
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
    // A full bucket holds no spent tokens, so handing its entry to another address forgets
    // nothing.
    if (!e.used || (e.address != address && e.bucket.full(now_ms))) {
        e.address = address;
        e.used = true;
        e.bucket = token_bucket(rate_);
    }
    return e.bucket;
}

int64_t token_bucket::missing_ms(int64_t now_ms) {
    refill(now_ms);
    return capacity() - credit_ms_;
}

token_bucket& exact_address_limit::bucket(net_address address, int64_t now_ms) {
    const uint64_t key = (uint64_t{address.ip} << 16) | address.port;
    const size_t first = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
    static_assert(table_size == 1024);
    entry* spare = nullptr;
    entry* nearest_full = nullptr;
    for (size_t i = 0; i < probes; ++i) {
        entry& e = entries_[(first + i) % table_size];
        // The search goes on past a spare entry, because this address may have its own further
        // along; stopping early would give it a fresh bucket.
        if (e.used && e.address == address) return e.bucket;
        if (!spare && (!e.used || e.bucket.full(now_ms))) spare = &e;
        if (!nearest_full || e.bucket.missing_ms(now_ms) < nearest_full->bucket.missing_ms(now_ms))
            nearest_full = &e;
    }
    // `nearest_full` is set at the first probe, so it is not null here.
    entry& e = spare ? *spare : *nearest_full;
    e.address = address;
    e.used = true;
    e.bucket = token_bucket(rate_);
    return e.bucket;
}

bool request_limit::ready(uint32_t ip, int64_t now_ms) {
    return per_address_.bucket(ip, now_ms).ready(now_ms) && overall_.ready(now_ms);
}

bool request_limit::take(uint32_t ip, int64_t now_ms) {
    // Both buckets are checked before either pays, so a refusal by one costs the other nothing.
    // The takes below use the same `now_ms` and find the tokens just seen.
    if (!ready(ip, now_ms)) return false;
    per_address_.bucket(ip, now_ms).take(now_ms);
    overall_.take(now_ms);
    return true;
}

}  // namespace varrow
