// Reading the start index out of a client's "configstrings" or "baselines" request.
#pragma once

#include <cstdint>
#include <string_view>

namespace varrow {

// "configstrings <key> <index>": the index from the leading digits behind the key, 1 when there
// are none, as an unsigned 16-bit number.
uint16_t configstrings_start(std::string_view text);
// "baselines <key> <index>": the index up to its NUL; 1 when there is no NUL or a space before it.
int32_t baselines_start(std::string_view text);

}  // namespace varrow
