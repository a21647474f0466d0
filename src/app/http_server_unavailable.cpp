// The HTTP side of a build made without libmicrohttpd: asking for the pages stops the start with
// the reason.
#include "app/http_server.hpp"

namespace varrow {

struct http_server::reply {};

http_server::http_server(const Proxy& px, const status_board& board, http_listen)
    : px_(px), board_(board) {
    throw proxy_error(
        "--http: this build has no HTTP pages (libmicrohttpd-dev was missing when it was "
        "built; install it and build again)");
}

http_server::~http_server() = default;

loop_source http_server::source() {
    return {};
}

bool http_server::answer(MHD_Connection*, std::string_view, std::string_view) {
    return false;
}

}  // namespace varrow
