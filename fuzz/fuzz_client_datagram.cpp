// Client datagrams against a proxy in every state: from an address without a slot, from a lobby
// client, from the player and from a spectator. The first input byte picks the sender.
#include <cstddef>
#include <cstdint>

#include "app/process_events.hpp"
#include "fuzz_proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varrow::fuzz;
    if (size < 1) return 0;
    fuzz_proxy& f = shared_fuzz_proxy();
    const int sender = data[0] % 5;  // 0: no slot, 1: lobby, 2: player, 3 and 4: spectators
    const varrow::net_address from = sender == 0 ? varrow::net_address{0x7F000009u, 31999}
                                                 : client_address(sender);  // 127.0.0.9
    varrow::memory_stream datagram(data + 1, size - 1);
    deliver(f, [&] { varrow::receive_client_datagram(f.px, datagram, from); });
    return 0;
}
