// The event loop run in-process over loopback sockets with recording handlers: which handler gets
// which datagram, empty datagrams, errors that end one event only, the idle tick, stop signals.
#include "app/event_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/demo_file.hpp"
#include "support/address.hpp"
#include "support/hex.hpp"
#include "support/trace_support.hpp"
#include "support/udp_peer.hpp"

namespace varrow {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::udp_peer;

// One datagram as a handler got it. The bytes are copied into a string because the handler is
// given only a span, and the tests look at the record after the loop has ended.
struct handled {
    bool from_server = false;
    std::string bytes;
    net_address from;
};

// The signal goes to the process, not to the calling thread, so a stop asked for by a helper
// thread can still be picked up by the thread that runs the loop.
void request_stop(int signal = SIGTERM) {
    ::kill(::getpid(), signal);
}

// Stops a loop that would otherwise wait for ever when a test goes wrong.
class watchdog {
  public:
    watchdog() : thread_([this] { guard(); }) {}
    // Sets the flag under the mutex so that guard() can't miss the wake-up between testing the
    // flag and going to sleep. The join then returns at once instead of after the 10 s.
    ~watchdog() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

  private:
    void guard() {
        std::unique_lock lock(mutex_);
        // The predicate form ignores spurious wake-ups and returns false only when the 10 s are
        // over and the flag is still unset, so a test that ends in time gets no signal from here.
        if (!wake_.wait_for(lock, 10s, [this] { return released_; })) request_stop();
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    // Declared last: the thread starts in the constructor and uses the three members above, which
    // must exist by then.
    std::thread thread_;
};

// Blocks the stop signals as a first member, before the watchdog's thread exists, so that the
// thread inherits the mask and every stop signal waits for the loop's descriptor.
struct stop_signals_blocked {
    stop_signals_blocked() { block_stop_signals(); }
};

class event_loop_test : public testing::Test {
  protected:
    event_loop_test() {
        // Port 0 lets the system pick a free port; the tests ask for it with local_port().
        server.bind(0);
        client.bind(0);
    }

    // Handlers that record every datagram and request a stop after `stop_after` of them.
    event_handlers recording(size_t stop_after) {
        // Called once per socket; the inner lambda keeps the flag that tells the sockets apart. It
        // also holds `this`, so the handlers must not outlive the fixture.
        auto record = [this, stop_after](bool from_server) {
            return [this, stop_after, from_server](Proxy&, std::span<const uint8_t> d,
                                                   net_address from) {
                seen.push_back({from_server, std::string(d.begin(), d.end()), from});
                // Equality asks for one stop only. With `stop_after` 0 it never matches, since the
                // size is at least 1 here, so those tests must stop the loop another way.
                if (seen.size() == stop_after) request_stop();
            };
        };
        event_handlers h;
        h.server_datagram = record(true);
        h.client_datagram = record(false);
        h.idle_tick = [](Proxy&) {};
        return h;
    }

    stop_signals_blocked blocked;
    udp_endpoint server;
    udp_endpoint client;
    Proxy px{server, client};
    std::vector<handled> seen;
    // Last member, so its thread starts after the signals are blocked and is joined before the
    // other members go. Its 10 s cover the whole test body.
    watchdog dog;
};

TEST_F(event_loop_test, each_socket_feeds_its_own_handler_with_the_sender) {
    udp_peer game_client;
    udp_peer game_server;
    event_loop loop(px, server, client, recording(3));
    game_client.send_to(client.local_port(), bytes_of("one"));
    game_server.send_to(server.local_port(), bytes_of("three"));
    game_client.send_to(client.local_port(), bytes_of("two"));
    EXPECT_EQ(loop.run(), SIGTERM);
    ASSERT_EQ(seen.size(), 3u);
    // Order is checked only among the client's datagrams; which socket is served first is left
    // open.
    std::vector<std::string> from_client;
    for (const auto& h : seen) {
        if (h.from_server) {
            EXPECT_EQ(h.bytes, "three");
            EXPECT_EQ(h.from, test::addr("127.0.0.1", game_server.port()));
        } else {
            from_client.push_back(h.bytes);
            EXPECT_EQ(h.from, test::addr("127.0.0.1", game_client.port()));
        }
    }
    EXPECT_EQ(from_client, (std::vector<std::string>{"one", "two"}));
}

TEST_F(event_loop_test, empty_datagrams_are_not_handed_on) {
    udp_peer game_client;
    // If empty datagrams were handed on, the count of 2 would be reached at "a" and seen[0] would
    // be empty.
    event_loop loop(px, server, client, recording(2));
    game_client.send_to(client.local_port(), std::vector<uint8_t>{});
    game_client.send_to(client.local_port(), bytes_of("a"));
    game_client.send_to(client.local_port(), std::vector<uint8_t>{});
    game_client.send_to(client.local_port(), bytes_of("b"));
    EXPECT_EQ(loop.run(), SIGTERM);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes, "a");
    EXPECT_EQ(seen[1].bytes, "b");
}

TEST_F(event_loop_test, an_error_ends_only_its_own_datagram_and_is_printed_on_one_line) {
    udp_peer game_client;
    event_handlers h = recording(2);
    // A copy taken before the handler is replaced, so the new one can pass good datagrams to the
    // old.
    auto record = h.client_datagram;
    h.client_datagram = [record](Proxy& p, std::span<const uint8_t> d, net_address from) {
        if (std::ranges::equal(d, bytes_of("bad")))
            throw proxy_error("Null Remote Address\nsecond line");
        if (std::ranges::equal(d, bytes_of("worse"))) throw std::runtime_error("worse");
        record(p, d, from);
    };
    event_loop loop(px, server, client, h);
    // Each failing datagram is followed by a good one, which arrives only if the loop outlived the
    // error.
    for (const char* text : {"bad", "ok 1", "worse", "ok 2"}) {
        game_client.send_to(client.local_port(), bytes_of(text));
    }
    testing::internal::CaptureStderr();
    const int signal = loop.run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(signal, SIGTERM);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes, "ok 1");
    EXPECT_EQ(seen[1].bytes, "ok 2");
    EXPECT_EQ(errors, "varrow: Null Remote Address second line\nvarrow: worse\n");
}

TEST_F(event_loop_test, the_idle_timer_ticks_and_a_failing_tick_does_not_stop_it) {
    // No datagram is sent here; the second tick asks for the stop.
    event_handlers h = recording(0);
    int ticks = 0;
    h.idle_tick = [&ticks](Proxy&) {
        ++ticks;
        if (ticks == 1) throw proxy_error("tick failed");
        request_stop();
    };
    h.idle_interval_ms = 5;
    event_loop loop(px, server, client, h);
    testing::internal::CaptureStderr();
    const int signal = loop.run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(signal, SIGTERM);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(errors, "varrow: tick failed\n");
}

TEST_F(event_loop_test, sigint_and_sighup_end_the_loop_too) {
    for (const int signal : {SIGINT, SIGHUP}) {
        event_loop loop(px, server, client, recording(0));
        // Sent before run(): the blocked signal stays pending until the loop takes it. The second
        // pass expects SIGHUP, so SIGINT must have been used up by then.
        request_stop(signal);
        EXPECT_EQ(loop.run(), signal);
    }
    EXPECT_TRUE(seen.empty());
}

// A demo block buffered while a datagram is handled reaches its file once no event waits.
TEST_F(event_loop_test, buffered_demo_blocks_go_to_the_file_when_no_event_waits) {
    test::scoped_work_dir dir;
    const std::filesystem::path path = dir.path() / "idle.dm2";
    const int fd = create_demo_file(path.string());
    ASSERT_GE(fd, 0);
    px.demo.player().file.attach(fd, path.string());
    event_handlers h = recording(0);
    h.client_datagram = [](Proxy& p, std::span<const uint8_t>, net_address) {
        p.demo.player().file.write_block(std::vector<uint8_t>{6});
    };
    event_loop loop(px, server, client, h);
    // Stops the loop once the block is in the file (or gives up after 5 s).
    std::thread watcher([&] {
        for (int i = 0; i < 5000; ++i) {
            std::error_code ec;
            // On an error file_size returns the largest value, not 5, so polling goes on.
            if (std::filesystem::file_size(path, ec) == 5) break;
            std::this_thread::sleep_for(1ms);
        }
        // Also reached after giving up, so that run() returns and the checks below report the
        // failure.
        request_stop();
    });
    udp_peer game_client;
    game_client.send_to(client.local_port(), bytes_of("a"));
    // Not an ASSERT: returning before the join would destroy a running thread object and terminate
    // the program.
    EXPECT_EQ(loop.run(), SIGTERM);
    watcher.join();
    EXPECT_FALSE(px.demo.player().file.has_buffered());
    // Four bytes of length, low byte first (1), then the block's single byte 6. The explicit 5
    // keeps the zero bytes in the string.
    EXPECT_EQ(test::file_content(path), std::string("\x01\0\0\0\x06", 5));
}

TEST(event_loop_handlers, the_proxy_handlers_are_all_set) {
    const event_handlers h = proxy_handlers();
    EXPECT_TRUE(h.server_datagram);
    EXPECT_TRUE(h.client_datagram);
    EXPECT_TRUE(h.idle_tick);
    EXPECT_EQ(h.idle_interval_ms, idle_timer_interval_ms);
}

}  // namespace
}  // namespace varrow
