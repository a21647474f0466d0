// The one rule by which the proxy reads an integer from a text (a configuration line, a field of
// a connect line, a userinfo value), and the leading digits of a text read from a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varrow {

// Leading blanks are skipped, then an optional sign, then decimal digits up to the end of the
// text or up to a NUL inside it; a leading "$" or "0x" switches to hexadecimal digits. Anything
// else, an empty text, a sign without digits or a value that does not fit 32 bits gives `fallback`.
// Decimal values must fit a signed 32-bit integer; hexadecimal ones may use all 32 bits.
int32_t int_from_text(std::string_view text, int32_t fallback);

// The digits at the start of a text read from a message, never looking at its last character
// (its NUL); "0" for an empty text.
std::string leading_digits(std::string_view text);

}  // namespace varrow
