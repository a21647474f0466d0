// The writer primitive that stores inside a memory stream or past its end.
#include "codec/wire.hpp"

#include <cstring>

namespace varrow {

void write_bytes_slow(memory_stream& s, const uint8_t* data, size_t n) {
    if (n == 0) return;
    if (s.position > s.size()) s.bytes.resize(s.position);
    if (s.position + n > s.size()) s.bytes.resize(s.position + n);
    std::memmove(s.bytes.data() + s.position, data, n);
    s.position += n;
}

}  // namespace varrow
