// The trace's view of a connectionless text: passwords masked, so that the trace file never holds
// one in clear.
#pragma once

#include <string>
#include <string_view>

namespace varrow {

// `text` with the word behind "rcon" and the value of every userinfo key that ends in
// "password" (in any case) replaced by "********".
std::string masked_secrets(std::string_view text);

}  // namespace varrow
