// The userinfo lookup, the parsing of a client's "connect" line, the name taken from it and the
// trace's masking of passwords.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client_side/client_datagram.hpp"
#include "client_side/client_userinfo.hpp"
#include "codec/info.hpp"
#include "trace/secrets.hpp"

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
    if (f.userinfo.size() > varrow::userinfo_limit || f.name.size() > varrow::name_limit)
        std::abort();
    for (const char c : f.name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) std::abort();

    // Each mask replaces a value behind "rcon" or a key of at least 9 characters: the masked text
    // grows by a bounded amount.
    const std::string masked = varrow::masked_secrets(text);
    if (masked.size() > text.size() + 8 * (text.size() / 9 + 1)) std::abort();
    return 0;
}
