// Looking one key up in a backslash-separated info text such as a client's userinfo.
#pragma once

#include <string>
#include <string_view>

namespace varrow {

// Stores the value of `key` (compared without regard to ASCII case) in `result`; when the key is
// absent `result` keeps what the caller passed in. The first character of `info` is taken as the
// leading backslash and dropped whatever it is; the first matching field wins.
void info_value(std::string_view info, std::string_view key, std::string& result);

}  // namespace varrow
