// What the proxy keeps of a client's userinfo: the text cut to what a game server's client record
// holds, and the name as it is shown, without control characters and cut to its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varrow {

// A game server keeps a userinfo in 512 bytes with its end: 511 bytes of text.
inline constexpr size_t userinfo_limit = 511;
// The name the proxy shows (status, speclist, the menu, the event log): at most 15 characters.
inline constexpr size_t name_limit = 15;

// The first `userinfo_limit` bytes of `userinfo`.
std::string bounded_userinfo(std::string_view userinfo);

// The value of the "name" key, empty when there is none, with every byte below 32 and 127
// dropped (so that a name never ends or forges a line wherever it is printed), then cut to
// `name_limit` characters.
std::string shown_name(std::string_view userinfo);

}  // namespace varrow
