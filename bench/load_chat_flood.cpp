// The load tool's chat flooder: its lobby join and its paced stream of "say" lines.
#include "load_chat_flood.hpp"

#include <chrono>
#include <vector>

namespace varrow::load {

namespace {

using clock_type = std::chrono::steady_clock;
// Sets both the size of a datagram and the pacing in run, which sends one datagram for this many
// lines.
constexpr int lines_per_datagram = 50;
constexpr uint8_t string_command = 4;

// Each line is the command byte, the text and a closing zero. The lines differ in their number, 0
// to 49.
std::vector<uint8_t> say_lines() {
    std::vector<uint8_t> body;
    for (int i = 0; i < lines_per_datagram; ++i) {
        body.push_back(string_command);
        const std::string line = "say load flood line " + std::to_string(i);
        body.insert(body.end(), line.begin(), line.end());
        body.push_back(0);
    }
    return body;
}

}  // namespace

std::string bring_flooder_in(test::q2_client& flooder) {
    if (!flooder.handshake() || !flooder.join()) return "the flooder's lobby join failed";
    if (!flooder.pump_until([&] { return flooder.configstrings().count(5) == 1; }))
        return "the flooder got no menu";
    return {};
}

// The thread starts here and uses the other members, so thread_ has to stay the last one declared.
chat_flood::chat_flood(test::q2_client& flooder, int lines_per_second, int seconds)
    : flooder_(flooder),
      thread_([this, lines_per_second, seconds] { run(lines_per_second, seconds); }) {}

chat_flood::~chat_flood() {
    stop();
}

// Can be called again, as the destructor does, because a joined thread is no longer joinable.
void chat_flood::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void chat_flood::run(int lines_per_second, int seconds) {
    const std::vector<uint8_t> body = say_lines();
    const auto start = clock_type::now();
    const auto end = start + std::chrono::seconds(seconds);
    // 1000 lines a second give one datagram every 50 ms. The lower bound of 1 prevents a division
    // by zero.
    const auto per_datagram = std::chrono::nanoseconds(1'000'000'000LL * lines_per_datagram /
                                                       std::max(1, lines_per_second));
    auto next = start;
    while (!stopping_ && clock_type::now() < end) {
        flooder_.send_unreliable(body);
        lines_ += lines_per_datagram;
        // Advances from the planned time, so a late wake-up does not lower the rate.
        next += per_datagram;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace varrow::load
