// SipHash-2-4: two compression rounds per 8-byte word, four finalisation rounds.
#include "core/keyed_hash.hpp"

#include <bit>

namespace varrow {

namespace {

struct sip_state {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

// Up to 8 bytes from `p`, little-endian.
uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) m |= uint64_t{p[i]} << (8 * i);
    return m;
}

}  // namespace

uint64_t keyed_hash(const hash_key& key, std::span<const uint8_t> data) {
    sip_state s{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
                key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
    const size_t whole = data.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) s.absorb(load_le(data.data() + i, 8));
    // The last word holds the remaining bytes and, in its top byte, the length.
    s.absorb(load_le(data.data() + whole, data.size() - whole) | (uint64_t{data.size()} << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace varrow
