// Bounding a client's userinfo and cleaning the name taken from it.
#include "client_side/client_userinfo.hpp"

#include "codec/info.hpp"

namespace varrow {

std::string bounded_userinfo(std::string_view userinfo) {
    return std::string(userinfo.substr(0, userinfo_limit));
}

std::string shown_name(std::string_view userinfo) {
    std::string raw;
    info_value(userinfo, "name", raw);
    std::string name;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) continue;
        name.push_back(c);
        if (name.size() == name_limit) break;
    }
    return name;
}

}  // namespace varrow
