// Token buckets that limit how often the proxy answers or checks something: one bucket for a
// whole kind of request, and bounded tables of buckets by sender's IP address or exact address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/endpoint.hpp"

namespace varrow {

// A figure of a limit: `burst` at once, then one more every `interval_ms`.
struct rate {
    int32_t burst = 1;
    int32_t interval_ms = 1000;
};

// A bucket that holds up to `burst` tokens and gains one every `interval_ms`; it starts full.
// The credit is kept in milliseconds, so that no fraction of a token is lost between calls.
class token_bucket {
  public:
    token_bucket() = default;
    explicit token_bucket(rate r) : rate_(r), credit_ms_(capacity()) {}

    // True when a token is there at `now_ms`.
    bool ready(int64_t now_ms);
    // Takes a token; false when there is none.
    bool take(int64_t now_ms);
    // True when the bucket has been left alone long enough to be full again.
    bool full(int64_t now_ms);
    // How far it is from full, in milliseconds of refill.
    int64_t missing_ms(int64_t now_ms);

  private:
    int64_t capacity() const { return int64_t{rate_.burst} * rate_.interval_ms; }
    void refill(int64_t now_ms);

    rate rate_;
    int64_t credit_ms_ = 0;
    int64_t last_ms_ = 0;
    bool started_ = false;
};

// Buckets by IPv4 address, a number in host byte order, in a table of fixed size, so that a
// flood from forged addresses cannot make it grow. An address shares the bucket of another one that
// hashes to the same entry while that one is still in use (it is limited with it); an entry whose
// bucket is full again goes to the next address that hashes to it.
class address_limit {
  public:
    static constexpr size_t table_size = 1024;

    explicit address_limit(rate r) : rate_(r) {}

    token_bucket& bucket(uint32_t ip, int64_t now_ms);

  private:
    struct entry {
        uint32_t address = 0;
        bool used = false;
        token_bucket bucket;
    };

    rate rate_;
    std::array<entry, table_size> entries_{};
};

// Buckets by exact address (IPv4 address and port), in a table of fixed size. An address looks
// for its own entry among a few neighbouring ones and never shares one: with none of its own, it
// takes the first entry that is unused or full again, or else the one of them nearest to full,
// which starts afresh for it. So no other address, forged or hashing alike, can spend the tries of
// this one.
class exact_address_limit {
  public:
    static constexpr size_t table_size = 1024;
    static constexpr size_t probes = 8;

    explicit exact_address_limit(rate r) : rate_(r) {}

    token_bucket& bucket(net_address address, int64_t now_ms);

  private:
    struct entry {
        net_address address;
        bool used = false;
        token_bucket bucket;
    };

    rate rate_;
    std::array<entry, table_size> entries_{};
};

// The same limit for one address and for all addresses together: a request passes only when
// both have a token, and then takes one from each.
class request_limit {
  public:
    request_limit(rate per_address, rate overall) : per_address_(per_address), overall_(overall) {}

    bool take(uint32_t ip, int64_t now_ms);
    // True when a request from `ip` would pass now; nothing is taken.
    bool ready(uint32_t ip, int64_t now_ms);

  private:
    address_limit per_address_;
    token_bucket overall_;
};

}  // namespace varrow
