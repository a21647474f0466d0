// The seeded lossy UDP relay between a client and the proxy.
#include "support/loss_relay.hpp"

#include <system_error>

#include "support/client_channel.hpp"

namespace varrow::test {

loss_relay::loss_relay(int target_port, double loss, uint64_t seed, std::chrono::seconds lifetime)
    : target_port_(target_port) {
    thread_ = std::thread([this, loss, seed, lifetime] { run(loss, seed, lifetime); });
}

loss_relay::~loss_relay() {
    stop_ = true;
    thread_.join();
}

loss_counts loss_relay::counts() const {
    return {up_passed_.load(), up_lost_.load(), down_passed_.load(), down_lost_.load()};
}

namespace {

// Sends unless the link loses it; a send that fails (the far side gone) counts as sent.
void forward(lossy_link& link, udp_peer& out, int port, const std::vector<uint8_t>& bytes,
             std::atomic<int>& passed, std::atomic<int>& lost) {
    if (!link.pass()) {
        ++lost;
        return;
    }
    ++passed;
    try {
        out.send_to(port, bytes);
    } catch (const std::system_error&) {
    }
}

}  // namespace

void loss_relay::run(double loss, uint64_t seed, std::chrono::seconds lifetime) {
    lossy_link up(seed, loss);
    lossy_link down(seed ^ 0x9E3779B97F4A7C15ull, loss);
    int client_port = 0;
    const auto end = std::chrono::steady_clock::now() + lifetime;
    // Each turn waits at most a millisecond on each side, so the relay adds little delay.
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        for (int burst = 0; burst < 64; ++burst) {
            auto from_client = front_.receive(burst == 0 ? 1ms : 0ms);
            if (!from_client) break;
            if (client_port == 0) client_port = from_client->from_port;
            if (from_client->from_port != client_port) continue;
            forward(up, back_, target_port_, from_client->bytes, up_passed_, up_lost_);
        }
        for (int burst = 0; burst < 64; ++burst) {
            auto from_proxy = back_.receive(burst == 0 ? 1ms : 0ms);
            if (!from_proxy) break;
            if (from_proxy->from_port != target_port_ || client_port == 0) continue;
            forward(down, front_, client_port, from_proxy->bytes, down_passed_, down_lost_);
        }
    }
}

}  // namespace varrow::test
