// A keyed hash (SipHash-2-4) of a few bytes: a value that only the holder of the key can compute,
// so that a number the proxy hands out cannot be guessed from others it handed out.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace varrow {

using hash_key = std::array<uint64_t, 2>;

uint64_t keyed_hash(const hash_key& key, std::span<const uint8_t> data);

}  // namespace varrow
