// A spectator's join from the watched game's delayed view: its "new" answered with the view's
// Server Data, its "configstrings" and "baselines" with the view's tables.
#pragma once

#include <string_view>

#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// The delayed view of slot `watched_slot`; an empty one when it is outside the table or has no
// view.
const game_view& watched_view(const Proxy& px, int watched_slot);

// The answer to a spectator's "new": the view's Server Data, taken as the slot's own level, and
// the request of the config strings.
void answer_new(Proxy& px, int slot, const game_view& watched, memory_stream& answer);
// The view's config strings from the index the request names, as many as fit, and the request
// of the next ones or of the baselines.
void answer_configstrings(const client_slot& c, const game_view& watched, memory_stream& answer,
                          std::string_view command);
// The view's baselines from the index the request names, as many as fit, and the request of the
// next ones or the precache.
void answer_baselines(const client_slot& c, const game_view& watched, memory_stream& answer,
                      std::string_view command);

// Queues the answer to a following spectator's "new" that waited for the next level, now that
// the watched player's delayed view holds it.
void answer_waiting_new(Proxy& px, int slot);

}  // namespace varrow
