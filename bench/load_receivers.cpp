// The receive threads of the load tool and their bookkeeping per client.
#include "load_receivers.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/message_types.hpp"
#include "load_stamp.hpp"
#include "load_system.hpp"

namespace varrow::load {

namespace {

// Set in the first word of a sequenced datagram that carries a reliable block; it has to be masked
// off before sequence numbers are compared.
constexpr uint32_t top_bit = 0x80000000u;
constexpr int batch_size = 32;
// At 32 datagrams a round, one socket gets at most 2048 before the next has its turn. What is left
// is not lost: the sockets are watched level-triggered, so epoll reports them again.
constexpr int rounds_per_event = 64;  // then the other ready sockets get their turn
constexpr size_t datagram_capacity = 2048;
constexpr int max_events = 64;
// An idle thread looks at `stopping_` this often, so this bounds how long stop() waits for it.
constexpr int wait_ms = 20;
constexpr size_t initial_samples = 16384;  // per client; more as they come

// Little-endian whatever the host: the bytes 01 00 00 80 give 0x80000001. The bytes are widened to
// unsigned first, so that the shift by 24 cannot overflow a signed int.
uint32_t get_long(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Buffers for one recvmmsg call, with room for each datagram's kernel receive time.
struct receive_batch {
    mmsghdr headers[batch_size];
    iovec vectors[batch_size];
    uint8_t data[batch_size][datagram_capacity];
    alignas(cmsghdr) char control[batch_size][CMSG_SPACE(sizeof(timespec))];

    // Needed before every recvmmsg call: the kernel overwrites msg_controllen with the length it
    // used, and a datagram without control data would leave no room for the next receive time in
    // that slot.
    void reset() {
        std::memset(headers, 0, sizeof headers);
        for (int i = 0; i < batch_size; ++i) {
            vectors[i] = {data[i], datagram_capacity};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_control = control[i];
            headers[i].msg_hdr.msg_controllen = sizeof control[i];
        }
    }
};

// The kernel's receive time of one datagram, or -1 when it has none.
int64_t kernel_time(msghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        // Copied out because CMSG_DATA is not guaranteed to be aligned for a timespec.
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    return -1;
}

// Gaps are counted against the highest sequence so far and not taken back: after 10, the arrival
// of 14 adds 3, and a late 12 then adds one to out_of_order. The first datagram only sets the
// starting point. A repeated sequence counts as out of order as well.
void count_sequence(client_tally& t, const uint8_t* data, size_t size) {
    if (size < 8) return;
    const uint32_t word = get_long(data);
    if (word == 0xFFFFFFFFu) return;  // connectionless
    const uint32_t sequence = word & ~top_bit;
    if (!t.have_sequence) {
        t.have_sequence = true;
    } else if (sequence > t.last_sequence) {
        t.sequence_gaps += sequence - t.last_sequence - 1;
    } else {
        ++t.out_of_order;
        // last_sequence stays at the highest value; lowering it here would count the same gap
        // again with the next datagram.
        return;
    }
    t.last_sequence = sequence;
}

// Where the Frame of a sequenced datagram begins: behind the header and the messages of a
// reliable block that a lobby or spectator client is sent (prints, stuffed text, config strings);
// none when something else comes first.
std::optional<size_t> frame_at(const uint8_t* data, size_t size) {
    constexpr size_t header = 8;
    size_t at = header;
    const auto skip_string = [&](size_t from) {
        while (from < size && data[from] != 0) ++from;
        // One past the terminating zero. For a string that is not terminated this is beyond
        // `size`, which ends the loop below with no frame found.
        return from + 1;
    };
    while (at < size) {
        switch (data[at]) {
            case svc_frame:
                return at;
            // The offsets step over the type byte and the fixed bytes before the text: one for a
            // print, none for stuffed text, two for a config string.
            case svc_print:
                at = skip_string(at + 2);
                break;
            case svc_stufftext:
                at = skip_string(at + 1);
                break;
            case svc_configstring:
                at = skip_string(at + 3);
                break;
            // The length of any other message is not known here, so nothing behind it can be
            // located.
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// The thread count is kept between 1 and the number of sockets; the inner max keeps the clamp's
// bounds in order when there are no sockets. The sizes come from `sockets_`, since the parameter
// has already been moved from. The burst must outlive the pool.
receiver_pool::receiver_pool(std::vector<receiver_socket> sockets, const burst& b, int threads)
    : sockets_(std::move(sockets)),
      burst_(b),
      thread_count_(std::clamp(threads, 1, static_cast<int>(std::max<size_t>(1, sockets_.size())))),
      tallies_(sockets_.size()) {
    for (auto& t : tallies_) {
        t.seen.assign(b.measured, 0);
        t.latency_ns.reserve(std::min(b.measured, initial_samples));
        t.added_ns.reserve(std::min(b.measured, initial_samples));
    }
    // `follows_` gets an entry for every socket, null where nothing is followed, so that it can be
    // indexed by client like the tallies.
    for (const auto& socket : sockets_) {
        if (!socket.follow) {
            follows_.push_back(nullptr);
            continue;
        }
        auto f = std::make_unique<follow_state>();
        f->stream.sequence = socket.sequence;
        f->stream.reliable_parity = socket.reliable_parity;
        f->stream.move_frame = socket.frame_valid ? socket.frame : -1;
        for (const auto& [number, whole] : socket.kept_frames) {
            // A frame's slot is its number modulo 16, so frame 20 goes to slot 4 and is replaced
            // by frame 36.
            f->numbers[static_cast<uint32_t>(number) % 16] = number;
            f->valid[static_cast<uint32_t>(number) % 16] = whole;
        }
        follows_.push_back(std::move(f));
    }
}

// Returns a copy made under the lock, because the thread sending the moves calls this while a
// receive thread is updating the stream.
std::optional<followed_stream> receiver_pool::followed(size_t client) const {
    if (client >= follows_.size() || !follows_[client]) return std::nullopt;
    std::lock_guard lock(follows_[client]->mutex);
    return follows_[client]->stream;
}

// Sequence, acknowledge and parity are taken from every newer datagram, even one in which no frame
// is found; move_frame then keeps its earlier value.
void receiver_pool::follow(size_t client, const uint8_t* data, size_t size) {
    follow_state* f = follows_[client].get();
    if (!f || size < 8) return;
    const uint32_t word = get_long(data);
    if (word == 0xFFFFFFFFu) return;
    std::lock_guard lock(f->mutex);
    followed_stream& s = f->stream;
    // A stock client drops a datagram that is not newer than the last one it took.
    const uint32_t sequence = word & ~top_bit;
    if (sequence <= s.sequence) return;
    s.sequence = sequence;
    s.acknowledge = get_long(data + 4);
    if (word & top_bit) s.reliable_parity ^= 1;
    const auto at = frame_at(data, size);
    // The type byte and two 4-byte words, the frame's number and its delta base, must all be
    // there.
    if (!at || *at + 9 > size) return;
    const auto number = static_cast<int32_t>(get_long(data + *at + 1));
    const auto delta = static_cast<int32_t>(get_long(data + *at + 5));
    // A frame without delta is whole; one with a delta is whole when its base was among the
    // last 16 and whole itself.
    const size_t base = static_cast<uint32_t>(delta) % 16;
    // Comparing the stored number catches a base that has been overwritten: a delta from 20 fails
    // once slot 4 holds 36. The `delta <= 0` test comes first, so the slot computed for a negative
    // delta is not consulted.
    const bool valid = delta <= 0 || (f->numbers[base] == delta && f->valid[base]);
    const size_t here = static_cast<uint32_t>(number) % 16;
    f->numbers[here] = number;
    f->valid[here] = valid;
    s.move_frame = valid ? number : -1;
}

receiver_pool::~receiver_pool() {
    stop();
}

// Each socket goes into exactly one epoll set and so to one thread, which is why the tallies need
// no lock. The share is rounded up: 10 sockets on 4 threads split 3, 3, 3 and 1.
bool receiver_pool::start() {
    const size_t per_thread = (sockets_.size() + thread_count_ - 1) / thread_count_;
    for (int i = 0; i < thread_count_; ++i) {
        const size_t first = i * per_thread;
        const size_t last = std::min(sockets_.size(), first + per_thread);
        // Rounding up can leave the last threads without work: 5 sockets on 4 threads split 2, 2
        // and 1, and no fourth thread is started.
        if (first >= last) break;
        const int poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        if (poll_fd < 0) return false;
        // Recorded before the sockets are added, so that stop() closes it even when adding one
        // fails.
        poll_fds_.push_back(poll_fd);
        for (size_t c = first; c < last; ++c) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = c;
            if (::epoll_ctl(poll_fd, EPOLL_CTL_ADD, sockets_[c].fd, &ev) != 0) return false;
        }
        threads_.emplace_back([this, poll_fd] { run(poll_fd); });
    }
    return true;
}

// The threads are joined before their epoll descriptors are closed, since they may still be
// waiting on them. Calling it again does nothing more, so the destructor can follow an explicit
// stop.
void receiver_pool::stop() {
    stopping_ = true;
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    for (int fd : poll_fds_) ::close(fd);
    poll_fds_.clear();
}

uint64_t receiver_pool::received() const {
    return received_.load(std::memory_order_relaxed);
}

void receiver_pool::run(int poll_fd) {
    auto batch = std::make_unique<receive_batch>();
    epoll_event events[max_events];
    while (!stopping_) {
        const int ready = ::epoll_wait(poll_fd, events, max_events, wait_ms);
        for (int e = 0; e < ready; ++e) {
            const size_t client = events[e].data.u64;
            for (int round = 0; round < rounds_per_event; ++round) {
                batch->reset();
                const int n = ::recvmmsg(sockets_[client].fd, batch->headers, batch_size,
                                         MSG_DONTWAIT, nullptr);
                if (n <= 0) break;
                // One wall-clock reading for the whole batch, used only for datagrams without a
                // kernel time. It is later than their arrival, so each use is counted and
                // kernel_times() turns false.
                const int64_t now = realtime_ns();
                for (int i = 0; i < n; ++i) {
                    int64_t at = kernel_time(batch->headers[i].msg_hdr);
                    if (at < 0) {
                        at = now;
                        user_times_.fetch_add(1, std::memory_order_relaxed);
                    }
                    take(client, batch->data[i], batch->headers[i].msg_len, at);
                }
                received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                // A batch that is not full means the socket was empty just now, which saves a
                // further call that would find nothing.
                if (n < batch_size) break;
            }
        }
    }
}

// Sequence counting and following see every datagram; only those with a stamp go on to the latency
// figures.
void receiver_pool::take(size_t client, const uint8_t* data, size_t size, int64_t received_ns) {
    client_tally& t = tallies_[client];
    ++t.datagrams;
    count_sequence(t, data, size);
    follow(client, data, size);
    const auto s = find_stamp(data, size, burst_.stamp_tail());
    if (!s) return;
    ++t.stamped;
    take_stamp(client, data, size, received_ns, s->sequence, s->sent_ns);
}

void receiver_pool::take_stamp(size_t client, const uint8_t* data, size_t size, int64_t received_ns,
                               uint32_t sequence, int64_t sent_ns) {
    client_tally& t = tallies_[client];
    // The subtraction is done in 32 bits: with a first sequence of 100, packet 99 gives
    // 4294967295. The one comparison below thus rejects both older packets and the trailing ones
    // of this burst.
    const size_t index = sequence - burst_.first_sequence;  // wraps high for older packets
    if (index >= burst_.measured) return;
    if (t.seen[index]) {
        ++t.duplicates;
        return;
    }
    t.seen[index] = 1;
    ++t.measured;
    // A mismatch is only counted; the latency below is still formed from the time in the stamp.
    if (burst_.sent_ns[index].load(std::memory_order_acquire) != sent_ns) ++t.bad_stamps;
    t.latency_ns.push_back(received_ns - sent_ns);
    // With an offset of 10, packet 5 is released when packet 15 goes out, so its added time runs
    // from the send of 15. A release beyond the end of the burst, or by a packet with no send time
    // yet, gives no sample.
    const size_t release = index + sockets_[client].release_offset;
    if (release < burst_.count()) {
        const int64_t released_at = burst_.sent_ns[release].load(std::memory_order_acquire);
        if (released_at > 0) t.added_ns.push_back(received_ns - released_at);
    }
    if (!sockets_[client].byte_exact) return;
    if (same_as_sent(data, size, index)) {
        ++t.exact;
    } else {
        ++t.not_exact;
    }
}

bool receiver_pool::same_as_sent(const uint8_t* data, size_t size, size_t index) const {
    // Everything but the time digits, which the sender filled in; messages the proxy queued
    // for the client may follow.
    const auto& sent = burst_.packets[index];
    // Keeps both comparisons within the received data.
    if (size < sent.size()) return false;
    const size_t time_at = burst_.stamp_offset + stamp_time_offset;
    const size_t time_end = time_at + stamp_time_digits;
    // Compared in two pieces, before and after the time digits, because the prepared packet still
    // has zeros there. Received bytes beyond the sent length are not looked at.
    return std::memcmp(data, sent.data(), time_at) == 0 &&
           std::memcmp(data + time_end, sent.data() + time_end, sent.size() - time_end) == 0;
}

}  // namespace varrow::load
