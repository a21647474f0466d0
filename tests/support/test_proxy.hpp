// A fresh proxy context with recording endpoints, for tests that drive the real entry points.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"

namespace varrow::test {

struct test_proxy {
    recording_endpoint server{40000};
    recording_endpoint client{27999};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
    // The event log's lines, in place of stdout.
    std::vector<std::string> events;
    // The clock stands still (at 2026-01-01T00:00:00Z) until a test moves it.
    static constexpr int64_t start_ms = 1767225600000;
    test_proxy() {
        px.events.sink = [this](std::string_view line) { events.emplace_back(line); };
        px.clock.set_ms(start_ms);
    }
    // How many of the event log's lines hold `part`; whether one does.
    int lines_with(std::string_view part) const {
        int n = 0;
        for (const std::string& line : events) n += line.find(part) != std::string::npos;
        return n;
    }
    bool logged(std::string_view part) const { return lines_with(part) > 0; }
};

}  // namespace varrow::test
