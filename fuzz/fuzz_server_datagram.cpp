// Server datagrams relayed to a player with two joined spectators, fed from a short delay ring.
#include <cstddef>
#include <cstdint>

#include "app/form.hpp"
#include "fuzz_proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varrow::fuzz;
    fuzz_proxy& f = shared_fuzz_proxy();
    varrow::memory_stream datagram(data, size);
    deliver(f, [&] { varrow::serverDataReceived(f.px, datagram, server_address); });
    return 0;
}
