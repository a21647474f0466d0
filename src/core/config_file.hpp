// Reading config.cfg: a text file read strictly by line number, whose other lines are labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/proxy.hpp"

namespace varrow {

// A line whose value is not taken as written: the text as read and what the proxy uses instead.
struct config_warning {
    int line = 0;          // from 1
    std::string text;      // the line as read, without its line end
    std::string decision;  // e.g. "is not a port number; using 666"
};

// "line 5: '27911 ' is not a port number; using 666", with control bytes of the text shown as
// \xNN so that the console shows what the file holds.
std::string describe(const config_warning& w);

// Applies the content of a config.cfg to the settings, the MOTD and the menu's server entries.
// Lines past the end of the content read as empty. Returns a warning for every line whose value
// is not taken as written.
std::vector<config_warning> apply_config(Proxy& px, std::string_view content);

// What reading the configuration file found.
struct config_result {
    std::string path;  // the file looked for, relative names taken from `work_dir`
    bool found = false;
    std::vector<config_warning> warnings;
};

// Reads the configuration file at `path` (relative to `work_dir` unless absolute) and applies it.
// A file that is not there leaves every setting at its built-in value (`found` false); a file
// that exists but cannot be read throws proxy_error with the path and the system's error text.
config_result read_config(Proxy& px, const std::string& path = "config.cfg");

// Six random decimal digits: the built-in admin password, different in every run.
std::string random_admin_password();

}  // namespace varrow
