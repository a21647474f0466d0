// Texts from the game made safe for the pages: readable ASCII, then escaped for HTML or JSON.
#pragma once

#include <string>
#include <string_view>

namespace varrow {

// A name or message as a game client shows it: a trailing NUL dropped, a byte with the top bit
// set read as its low seven bits (the game's coloured letters), other control bytes as '?'.
std::string readable_text(std::string_view text);

// `text` with &, <, >, " and ' written as character references.
std::string html_escaped(std::string_view text);

// `text` as a JSON string, quotes included; `text` must be ASCII (readable_text gives that).
std::string json_string(std::string_view text);

}  // namespace varrow
