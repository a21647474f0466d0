// Telling the pages apart.
#include "http/http_route.hpp"

namespace varrow {

namespace {

// Maps a request's method and path to a resource. route_request checks the method first, then the
// path's form, then the fixed pages, and last the demo prefix, where is_demo_name decides.
// list_demos applies the same name check, so listing and routing agree on what a demo is called.
constexpr std::string_view demos_prefix = "/demos/";
constexpr size_t longest_demo_name = 128;

// Escapes, dot segments and control bytes have no place in any path the pages give out.
bool plain_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find("..") != std::string_view::npos) return false;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 33 to 126 pass, apart from these two; spaces and non-ASCII bytes are refused.
        if (u < 33 || u >= 127 || c == '%' || c == '\\') return false;
    }
    return true;
}

}  // namespace

bool is_demo_name(std::string_view name) {
    constexpr std::string_view ending = ".dm2";
    // The limit includes the ending, leaving 1 to 124 characters before it; ".dm2" alone fails.
    if (name.size() <= ending.size() || name.size() > longest_demo_name) return false;
    if (!name.ends_with(ending)) return false;
    // With the ending gone, any remaining dot fails the loop, as in "a.b.dm2".
    name.remove_suffix(ending.size());
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

route route_request(std::string_view method, std::string_view path) {
    if (method != "GET" && method != "HEAD") return {resource::method_not_allowed, {}};
    if (!plain_path(path)) return {resource::bad_request, {}};
    if (path == "/") return {resource::page, {}};
    if (path == "/status.json") return {resource::status_json, {}};
    if (path == "/metrics") return {resource::metrics, {}};
    if (path == "/demos/" || path == "/demos") return {resource::demo_list, {}};
    if (path.starts_with(demos_prefix)) {
        const std::string_view name = path.substr(demos_prefix.size());
        // "/demos/a/b.dm2" fails here on its slash and falls through to not_found.
        if (is_demo_name(name)) return {resource::demo_file, std::string(name)};
    }
    return {resource::not_found, {}};
}

}  // namespace varrow
