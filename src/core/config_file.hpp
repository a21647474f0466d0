// Reading config.cfg: a text file read strictly by line number, whose other lines are labels.
#pragma once

#include <string>
#include <string_view>

#include "core/proxy.hpp"

namespace varrow {

// Applies the content of a config.cfg to the settings, the MOTD and the menu's server entries.
// Lines past the end of the content read as empty.
void apply_config(Proxy& px, std::string_view content);

// Reads `work_dir`/config.cfg and applies it. Returns false when there is no such file (every
// setting keeps its built-in value); throws proxy_error with the system's error text when the
// file exists but cannot be read.
bool read_config(Proxy& px);

// Six random decimal digits: the built-in admin password, different in every run.
std::string random_admin_password();

}  // namespace varrow
