// The userinfo lookup and the parsing of a client's "connect" line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client_side/client_datagram.hpp"
#include "codec/info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first part up to a NUL is the key, the rest the info text.
    const size_t cut = text.find('\0');
    const std::string_view key =
        cut == std::string_view::npos ? std::string_view{} : text.substr(0, cut);
    const std::string_view info = cut == std::string_view::npos ? text : text.substr(cut + 1);
    std::string result = "unchanged";
    varrow::info_value(info, key, result);
    if (result != "unchanged" && result.size() > info.size()) std::abort();

    const varrow::connect_fields f = varrow::parse_connect(text);
    if (f.userinfo.size() > text.size() || f.name.size() > f.userinfo.size()) std::abort();
    return 0;
}
