// Server datagrams relayed to a player with two joined spectators, fed from a short delay ring.
// After each one the spectators' moves name frames of the delayed view (the newest, and one a
// few frames older), so their frames are built as deltas from frames they hold as well as
// complete ones.
#include <cstddef>
#include <cstdint>

#include "app/process_events.hpp"
#include "fuzz_proxy.hpp"

namespace {

void name_view_frames(varrow::fuzz::fuzz_proxy& f, uint8_t behind) {
    using namespace varrow;
    const game_view* v = f.px.slot(fuzz::player_slot).view.get();
    if (!v || v->latest < 0) return;
    for (int k = 0; k < fuzz::spectators; ++k) {
        const int lag = k == 0 ? 0 : behind % view_frame_backup;
        const size_t at =
            static_cast<size_t>(v->latest + view_frame_backup - lag) % view_frame_backup;
        f.px.slot(fuzz::first_spectator + k).client_move.last_frame = v->frames[at].number;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varrow::fuzz;
    fuzz_proxy& f = shared_fuzz_proxy();
    varrow::memory_stream datagram(data, size);
    deliver(f, [&] { varrow::receive_server_datagram(f.px, datagram, server_address); });
    name_view_frames(f, size > 0 ? data[size - 1] : 0);
    return 0;
}
