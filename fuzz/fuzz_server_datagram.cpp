// Server datagrams relayed to a player with two joined spectators, fed from a short delay ring.
#include <cstddef>
#include <cstdint>

#include "app/form.hpp"
#include "fuzz_proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varrow::fuzz;
    static fuzz_proxy* shared = nullptr;
    static int uses = 0;
    if (!shared || ++uses % 2000 == 0) {
        delete shared;
        shared = new fuzz_proxy();
    }
    fuzz_proxy& f = *shared;
    varrow::memory_stream datagram(data, size);
    try {
        varrow::serverDataReceived(f.px, datagram, server_ip, server_port);
    } catch (const varrow::proxy_error&) {
    }
    check_invariants(f);
    f.client.sent.clear();
    f.server.sent.clear();
    return 0;
}
