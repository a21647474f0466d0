// Client datagrams against a proxy in every state: from an address without a slot, from a lobby
// client, from the player and from a spectator. The first input byte picks the sender.
#include <cstddef>
#include <cstdint>

#include "app/form.hpp"
#include "fuzz_proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varrow::fuzz;
    if (size < 1) return 0;
    fuzz_proxy& f = shared_fuzz_proxy();
    const int sender = data[0] % 5;  // 0: no slot, 1: lobby, 2: player, 3 and 4: spectators
    const std::string ip = sender == 0 ? "127.0.0.9" : client_ip;
    const int port = sender == 0 ? 31999 : client_port(sender);
    varrow::memory_stream datagram(data + 1, size - 1);
    deliver(f, [&] { varrow::clientDataReceived(f.px, datagram, ip, port); });
    return 0;
}
