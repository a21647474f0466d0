// The built proxy started for an end-to-end test on a free client port, with a config.cfg of its
// own, waited for until its banner is out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/config_builder.hpp"
#include "support/process.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {

class e2e_proxy {
  public:
    // `environment`: "NAME=value" entries for the proxy's process on top of the test's own;
    // `arguments`: its command line; `binary`: the proxy to run, the built one when empty.
    explicit e2e_proxy(config_values values, std::vector<std::string> environment = {},
                       std::vector<std::string> arguments = {}, std::string binary = {}) {
        if (binary.empty()) binary = varrow_binary();
        // Another program may take the free port before the proxy binds it; then it is started
        // again on another one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_udp_port();
            process_ = std::make_unique<proxy_process>(
                options_for(values, port_, environment, arguments, binary));
            banner_ = process_->wait_for_banner();
            if (banner_ ||
                process_->stderr_text().find("Address already in use") == std::string::npos)
                return;
        }
    }

    int port() const { return port_; }
    bool started() const { return banner_.has_value(); }
    proxy_process& process() { return *process_; }
    std::string output() const { return process_->output(); }

  private:
    static launch_options options_for(config_values values, int port,
                                      std::vector<std::string> environment,
                                      std::vector<std::string> arguments,
                                      const std::string& binary) {
        values.client_port = std::to_string(port);
        launch_options options;
        options.binary = binary;
        options.config = config_text(values);
        options.environment = std::move(environment);
        options.arguments = std::move(arguments);
        return options;
    }

    int port_ = 0;
    std::unique_ptr<proxy_process> process_;
    std::optional<std::string> banner_;
};

}  // namespace varrow::test
