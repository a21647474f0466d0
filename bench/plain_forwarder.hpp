// A plain UDP forwarder, the yardstick of the load tool: every datagram that arrives on its one
// socket goes out again unchanged, once to each destination, with nothing parsed.
#pragma once

namespace varrow::load {

// Runs the forwarder from the arguments behind "--forwarder": "--lifetime <seconds>" and the
// destination ports on 127.0.0.1. Prints "plain forwarder on UDP port N" once it is bound, then
// forwards until SIGTERM or the lifetime is over. The exit status.
int run_plain_forwarder(int argc, char** argv);

}  // namespace varrow::load
