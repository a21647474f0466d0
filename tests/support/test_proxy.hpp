// A fresh proxy context with recording endpoints, for tests that drive the real entry points.
#pragma once

#include <memory>

#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"

namespace varrow::test {

struct test_proxy {
    recording_endpoint server{40000};
    recording_endpoint client{27999};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
};

}  // namespace varrow::test
