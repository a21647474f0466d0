// The libmicrohttpd daemon in external epoll mode, its limits, and the answer to each request.
#include "app/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "app/udp_endpoint.hpp"
#include "http/demo_listing.hpp"
#include "http/http_route.hpp"
#include "http/status_facts.hpp"
#include "http/status_json.hpp"
#include "http/status_page.hpp"
#include "http/watched_games.hpp"

namespace varrow {

// Serves the proxy's pages over HTTP with a libmicrohttpd daemon that has no thread of its own and
// works only when the event loop calls MHD_run through source(). The library hands each request to
// on_request(), which checks the path and passes it to answer(). There reply_for() turns the route
// into a reply, either a text body or an open demo file, and answer() makes it a library response,
// adds the headers and queues it. The proxy is read through a const reference on the loop's
// thread, so no lock is taken. Answers are counted by status, and the metrics page prints those
// counts.
struct http_server::reply {
    unsigned status = MHD_HTTP_OK;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    int fd = -1;  // a file to send instead of `body`, `file_size` bytes of it
    uint64_t file_size = 0;
    std::string file_name;
    bool page = false;  // HTML of the proxy's own: gets the content security policy
};

namespace {

// The page's own inline style and script, and fetches of the proxy's own JSON; nothing else.
constexpr const char* page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Paths are taken exactly as sent: nothing is unescaped, so "%2e%2e" stays what it is.
size_t keep_as_sent(void*, MHD_Connection*, char* text) {
    // The library expects the length of the text after unescaping; returning it unchanged replaces
    // its default percent-decoding.
    return std::strlen(text);
}

// The daemon keeps the request line in one buffer, cut into the path (and any query) and the
// version: the path reaches up to the version only when no NUL byte and no query cut it short.
// A path cut short by a NUL would otherwise pass for a shorter one.
std::string_view whole_path(const char* url, const char* version) {
    if (url == nullptr || version == nullptr) return {};
    const size_t length = std::strlen(url);
    // For "/metrics" the length is 8, so the version must start 9 bytes on, just past the
    // terminating NUL. With "/metrics?x=1" the path ends at the question mark and the version lies
    // further along, so the request gets the empty path.
    if (version != url + length + 1) return {};  // no page has an empty path: a bad request
    return {url, length};
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char*, size_t* upload_size, void** request_state) {
    // A request body is never read: the answer goes out at once and the daemon discards it.
    (void)upload_size;
    (void)request_state;
    // The pointer is the `this` given to MHD_start_daemon. MHD_NO tells the library to close the
    // connection without an answer.
    auto* server = static_cast<http_server*>(cls);
    return server->answer(connection, whole_path(url, version), method != nullptr ? method : "")
               ? MHD_YES
               : MHD_NO;
}

[[noreturn]] void refuse_bind(const std::string& what, int error) {
    // The error number travels beside the text, so that the caller has the cause as a value too.
    throw bind_error("cannot listen for HTTP on " + what + ": " + std::strerror(error), error);
}

int listening_socket(http_listen where) {
    const std::string what = address_text({where.ip, static_cast<uint16_t>(where.port)});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) refuse_bind(what, errno);
    // Lets a restarted proxy bind its port again while connections of the previous run linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The address and port are held in host byte order and the socket calls want network order.
    sa.sin_addr.s_addr = htonl(where.ip);
    sa.sin_port = htons(static_cast<uint16_t>(where.port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, 64) != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        refuse_bind(what, error);
    }
    return fd;
}

// Asks the socket itself, because with port 0 the system picks a free one. Returns host byte
// order, or 0 when the query fails.
int bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
    return ntohs(sa.sin_port);
}

const char* reason_text(unsigned status) {
    switch (status) {
        case MHD_HTTP_BAD_REQUEST:
            return "400 Bad Request: no page has such a path\n";
        case MHD_HTTP_NOT_FOUND:
            return "404 Not Found\n";
        case MHD_HTTP_METHOD_NOT_ALLOWED:
            return "405 Method Not Allowed: the pages are read with GET or HEAD only\n";
        default:
            return "";
    }
}

}  // namespace

http_server::http_server(const Proxy& px, const status_board& board, http_listen where)
    : px_(px), board_(board) {
    const int listener = listening_socket(where);
    port_ = bound_port(listener);
    // MHD_USE_EPOLL without an internal thread leaves all the work to MHD_run. The options are
    // variadic and not converted, so the limits must keep the types the library reads: size_t for
    // the memory limit, unsigned for the other three. The daemon keeps `this`, so the object must
    // stay where it is, and it owns the listening socket once started.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL, static_cast<uint16_t>(port_), nullptr, nullptr, &on_request, this,
        MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT, http_connection_limit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, http_connections_per_address,
        MHD_OPTION_CONNECTION_TIMEOUT, http_idle_timeout_s, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        http_connection_memory, MHD_OPTION_UNESCAPE_CALLBACK, &keep_as_sent, nullptr,
        MHD_OPTION_END);
    // The destructor does not run when the constructor throws, so the listener is closed here.
    if (daemon_ == nullptr) {
        ::close(listener);
        throw proxy_error("cannot start the HTTP pages (libmicrohttpd refused)");
    }
}

http_server::~http_server() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

// Both callbacks capture `this` and the descriptor belongs to the daemon, so the server must
// outlive the loop's use of the source.
loop_source http_server::source() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr) throw proxy_error("the HTTP daemon has no epoll descriptor");
    return {info->epoll_fd, [this] { MHD_run(daemon_); }, [this] { return due_ms(); }};
}

int http_server::due_ms() const {
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    // Anything but MHD_YES means that no connection has a timeout pending, which the loop takes as
    // no limit (-1).
    if (MHD_get_timeout(daemon_, &timeout) != MHD_YES) return -1;
    constexpr MHD_UNSIGNED_LONG_LONG longest = 60000;
    // Capped at a minute, which also makes the cast to int fit: 10000 stays 10000, 90000 becomes
    // 60000.
    return static_cast<int>(timeout < longest ? timeout : longest);
}

http_server::reply http_server::demo_file(const std::string& name) const {
    reply r;
    // The reply starts as a 404 and turns into a 200 only after the last check, so every refusal
    // below looks the same to the client.
    r.status = MHD_HTTP_NOT_FOUND;
    r.body = reason_text(r.status);
    if (px_.demo.dir.empty()) return r;
    // Only a name the listing gives now: a regular file in the folder itself.
    bool listed = false;
    for (const auto& d : list_demos(px_.demo.dir)) listed = listed || d.name == name;
    if (!listed) return r;
    const std::string path = px_.demo.dir + "/" + name;
    // O_NOFOLLOW refuses a symbolic link put in the file's place after the listing, and O_NONBLOCK
    // keeps the open from hanging the whole loop on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return r;
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file examined is the very one that is
    // sent.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return r;
    }
    r.status = MHD_HTTP_OK;
    r.body.clear();
    r.content_type = "application/octet-stream";
    // The open descriptor passes to the caller, answer(), which has to hand it on or close it.
    r.fd = fd;
    // The size is fixed now: if the file grows while it is being sent, the client gets only these
    // bytes.
    r.file_size = static_cast<uint64_t>(info.st_size);
    r.file_name = name;
    return r;
}

http_server::reply http_server::reply_for(std::string_view url, std::string_view method) const {
    const route where = route_request(method, url);
    // The clock is read once, so all parts of a page describe the same moment.
    const int64_t now = px_.clock.now_ms();
    reply r;
    switch (where.what) {
        case resource::page:
            r.content_type = "text/html; charset=utf-8";
            r.body = status_page(gather_status(px_, board_, now));
            r.page = true;
            break;
        case resource::status_json:
            r.content_type = "application/json";
            r.body = status_json(gather_status(px_, board_, now));
            break;
        case resource::metrics:
            r.content_type = "text/plain; version=0.0.4; charset=utf-8";
            // The counters do not yet include this request, because answer() counts it after the
            // reply is built.
            r.body = metrics_text(px_, watched_games(px_, now), counters_);
            break;
        case resource::demo_list:
            r.content_type = "text/html; charset=utf-8";
            // Without a demo folder the page gets an empty list and a false flag, which sets that
            // case apart from a folder with no demos.
            r.body = demo_list_page(
                px_.demo.dir.empty() ? std::vector<demo_entry>{} : list_demos(px_.demo.dir),
                !px_.demo.dir.empty());
            r.page = true;
            break;
        case resource::demo_file:
            // Returned directly, since demo_file() has already filled in its own status and text.
            return demo_file(where.demo_name);
        case resource::bad_request:
            r.status = MHD_HTTP_BAD_REQUEST;
            break;
        case resource::not_found:
            r.status = MHD_HTTP_NOT_FOUND;
            break;
        case resource::method_not_allowed:
            r.status = MHD_HTTP_METHOD_NOT_ALLOWED;
            break;
    }
    // The error cases above set only a status; their text is filled in here.
    if (r.status != MHD_HTTP_OK) r.body = reason_text(r.status);
    return r;
}

bool http_server::answer(MHD_Connection* connection, std::string_view url,
                         std::string_view method) {
    reply r = reply_for(url, method);
    // A response made from a descriptor takes it over and closes it when destroyed. The text has
    // to be copied, because `r` is gone by the time the daemon sends it.
    MHD_Response* response = r.fd >= 0 ? MHD_create_response_from_fd(r.file_size, r.fd)
                                       : MHD_create_response_from_buffer(
                                             r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        // No response was made to take over the descriptor, so it is still closed here.
        if (r.fd >= 0) ::close(r.fd);
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.content_type.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (r.page)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_SECURITY_POLICY, page_policy);
    // HTTP requires a 405 answer to name the methods that are allowed.
    if (r.status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (!r.file_name.empty()) {
        const std::string disposition = "attachment; filename=\"" + r.file_name + "\"";
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, r.status, response);
    // Drops only this function's reference; a queued response lives on until the daemon has sent
    // it.
    MHD_destroy_response(response);
    ++counters_.responses[static_cast<int>(r.status)];
    return queued == MHD_YES;
}

}  // namespace varrow
