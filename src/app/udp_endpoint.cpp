// The non-blocking IPv4 UDP socket behind the proxy's two endpoints.
#include "app/udp_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varrow {

namespace {

std::string system_reason(int error_number) {
    return std::strerror(error_number);
}

// Takes address and port in host byte order and stores them in network order, as the socket calls
// expect.
sockaddr_in ipv4_address(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

// The receive buffer is 16 times 65535 bytes, about 1 MB for each endpoint, allocated here and
// reused for every batch.
udp_endpoint::udp_endpoint()
    : buffer_(receive_batch * max_datagram), lengths_(receive_batch), senders_(receive_batch) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw proxy_error("cannot open a UDP socket: " + system_reason(errno));
}

udp_endpoint::~udp_endpoint() {
    if (fd_ >= 0) ::close(fd_);
}

void udp_endpoint::bind(int port) {
    const std::string what = "cannot bind UDP port " + std::to_string(port) + ": ";
    // Checked before the cast to 16 bits, which would turn 65536 into 0 and so bind a port of the
    // system's choice.
    if (port < 0 || port > 65535) throw bind_error(what + "not a port number", EINVAL);
    const sockaddr_in sa = ipv4_address(INADDR_ANY, static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // Saved at once, because building the message may itself change errno.
        const int error_number = errno;
        throw bind_error(what + system_reason(error_number), error_number);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // After a bind to port 0 only the system knows the port, so it is asked in every case.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        const int error_number = errno;
        throw bind_error(what + system_reason(error_number), error_number);
    }
    local_port_ = ntohs(bound.sin_port);
}

// Hands out the datagrams of the current batch one by one and calls the system only when next_ has
// caught up with received_. Callers should repeat the call until it returns false: datagrams left
// in the batch are no longer in the socket, so a poll does not report them.
bool udp_endpoint::receive(std::span<const uint8_t>& datagram, net_address& from) {
    if (next_ == received_) {
        // A batch smaller than asked for emptied the queue: this turn on the socket ends without
        // another call; the poll reports the socket again when more has come.
        if (queue_emptied_) {
            queue_emptied_ = false;
            return false;
        }
        sockaddr_in senders[receive_batch];
        iovec parts[receive_batch];
        mmsghdr messages[receive_batch];
        for (size_t i = 0; i < receive_batch; ++i) {
            // Datagram i gets its own stretch of the buffer, starting at i * max_datagram, so even
            // the largest cannot run into its neighbour.
            parts[i] = iovec{buffer_.data() + i * max_datagram, max_datagram};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd_, messages, receive_batch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            // Nothing waiting and an interrupted call both end the turn. The batch counters are
            // untouched and still equal, so the next call asks the system again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
            throw proxy_error("cannot receive on UDP port " + std::to_string(local_port_) + ": " +
                              system_reason(errno));
        }
        for (int i = 0; i < n; ++i) {
            lengths_[static_cast<size_t>(i)] = messages[i].msg_len;
            senders_[static_cast<size_t>(i)] = {senders[i].sin_addr.s_addr, senders[i].sin_port};
        }
        received_ = static_cast<size_t>(n);
        next_ = 0;
        // Example: 5 datagrams of a possible 16 set the flag. Five calls hand them out, the sixth
        // clears the flag and returns false, and the seventh goes back to the system.
        queue_emptied_ = received_ < receive_batch;
        if (received_ == 0) return false;
    }
    const size_t i = next_++;
    datagram = {buffer_.data() + i * max_datagram, lengths_[i]};
    // The batch keeps the senders in network byte order; they are converted only here, on the way
    // out.
    from = {ntohl(senders_[i].address), ntohs(senders_[i].port)};
    return true;
}

bool udp_endpoint::receive(memory_stream& datagram, net_address& from) {
    std::span<const uint8_t> bytes;
    if (!receive(bytes, from)) return false;
    datagram.assign(bytes.data(), bytes.size());
    return true;
}

void udp_endpoint::transmit(const uint8_t* data, size_t size, uint32_t address, uint16_t port) {
    if (!batching_) {
        send_now(data, size, address, port);
        return;
    }
    // Makes room before adding, so the 33rd datagram first sends the 32 held and then starts a new
    // batch.
    if (held_ == max_batch) flush();
    // batch_ never shrinks; held_ says how many of its entries are in use. An entry is added only
    // when none is free, and the others are overwritten in their existing storage.
    if (batch_.size() == held_) batch_.emplace_back();
    held_datagram& d = batch_[held_++];
    d.address = address;
    d.port = port;
    d.bytes.assign(data, data + size);
}

// Builds one message header for each held datagram and passes them on in order. The headers point
// into batch_ and the local arrays, so neither may change before the sending loop ends.
void udp_endpoint::flush() {
    sockaddr_in addresses[max_batch];
    iovec parts[max_batch];
    mmsghdr messages[max_batch];
    const size_t count = held_;
    // Cleared before sending, so that an exception from this call leaves an empty batch and
    // nothing is sent twice.
    held_ = 0;
    for (size_t i = 0; i < count; ++i) {
        addresses[i] = ipv4_address(batch_[i].address, batch_[i].port);
        parts[i] = iovec{batch_[i].bytes.data(), batch_[i].bytes.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::string failure;
    size_t sent = 0;
    while (sent < count) {
        // May take fewer than offered, and fails only when the first one offered is refused, so
        // the culprit is the one at `sent`. With 10 held and the fourth refused, the calls give 3,
        // then an error that skips one, then the last 6.
        const int n = ::sendmmsg(fd_, messages + sent, static_cast<unsigned>(count - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The datagram at `sent` was refused: it is reported, and the rest still go.
        if (failure.empty()) {
            failure = "cannot send to " + address_text({batch_[sent].address, batch_[sent].port}) +
                      ": " + system_reason(errno);
        }
        ++sent;
    }
    // Only the first refusal is reported, even if several datagrams failed.
    if (!failure.empty()) throw proxy_error(failure);
}

void udp_endpoint::send_now(const uint8_t* data, size_t size, uint32_t address, uint16_t port) {
    const sockaddr_in sa = ipv4_address(address, port);
    const ssize_t n =
        ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return;
    throw proxy_error("cannot send to " + address_text({address, port}) + ": " +
                      system_reason(errno));
}

}  // namespace varrow
