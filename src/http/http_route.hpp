// Which page a request asks for, from its method and its path exactly as the client sent it
// (nothing unescaped): a fixed set of names, and the demo files by their bare names.
#pragma once

#include <string>
#include <string_view>

namespace varrow {

enum class resource {
    page,         // "/"
    status_json,  // "/status.json"
    metrics,      // "/metrics"
    demo_list,    // "/demos/"
    demo_file,    // "/demos/NAME" with a name a demo listing can give
    bad_request,  // a path no page can have: escapes, "..", control bytes, no leading '/'
    not_found,
    method_not_allowed  // anything but GET and HEAD
};

struct route {
    resource what = resource::not_found;
    std::string demo_name;  // for demo_file
};

route route_request(std::string_view method, std::string_view path);

// Letters, digits, '-', '_' and one ".dm2" at the end, as the recorder names its files.
bool is_demo_name(std::string_view name);

}  // namespace varrow
