// The HTTP pages' readers of outside input: a game server's status answer, a request's path, and
// the escapes that put game texts into the pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "http/http_route.hpp"
#include "http/page_text.hpp"
#include "http/server_status_answer.hpp"

// Runs one input through three separate readers: as a status answer, as the path of a GET request
// and as a text for JSON. No state is kept between inputs, and a broken promise aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto answer = varrow::read_status_answer(std::span<const uint8_t>(data, size))) {
        if (answer->players.size() > varrow::max_listed_players) std::abort();
        for (const auto& p : answer->players) {
            const std::string shown = varrow::html_escaped(varrow::readable_text(p.name));
            if (shown.find('<') != std::string::npos) std::abort();
        }
    }
    const varrow::route r = varrow::route_request("GET", text);
    // A demo name leads to a file, so a route to a demo must carry a name that is_demo_name
    // accepts.
    if (r.what == varrow::resource::demo_file && !varrow::is_demo_name(r.demo_name)) std::abort();
    // A path such as "/a%2e" or "/../x" has to come back as bad_request; another result aborts,
    // even a harmless page.
    if (r.what != varrow::resource::bad_request &&
        (text.find("..") != std::string_view::npos || text.find('%') != std::string_view::npos ||
         text.find('\0') != std::string_view::npos))
        std::abort();
    // The output must be printable ASCII without angle brackets, so control bytes, 127 and
    // everything above must have been replaced or escaped.
    const std::string json = varrow::json_string(varrow::readable_text(text));
    for (const char c : json) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u >= 127 || c == '<' || c == '>') std::abort();
    }
    return 0;
}
