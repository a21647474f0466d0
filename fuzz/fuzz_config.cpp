// The config.cfg reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/config_file.hpp"
#include "core/recording_endpoint.hpp"
#include "lobby/menu_layout.hpp"

// Reads each input as a configuration text into one long-lived proxy, then aborts if the slot
// count or the delay ends up outside its range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static varrow::recording_endpoint server, client;
    static auto px = std::make_unique<varrow::Proxy>(server, client);
    // The proxy outlives the input, so menu and settings go back to their defaults first; a
    // finding then does not hang on the settings of earlier inputs.
    varrow::menu_defaults(*px);
    px->settings = varrow::Settings{};
    varrow::apply_config(*px, std::string_view(reinterpret_cast<const char*>(data), size));
    const varrow::Settings& s = px->settings;
    if (s.maxclients > varrow::max_slots) std::abort();
    if (s.delay < 1 || s.delay > varrow::max_delay) std::abort();
    return 0;
}
