// An endpoint that sends nothing and records every datagram it is asked to send, with its
// destination: the stand-in for a socket in tests and benchmarks.
#pragma once

#include <vector>

#include "core/endpoint.hpp"

namespace varrow {

struct sent_datagram {
    net_address to;
    std::vector<uint8_t> bytes;
};

class recording_endpoint : public endpoint {
  public:
    explicit recording_endpoint(int port = 0) : port_(port) {}
    int local_port() const override { return port_; }

    std::vector<sent_datagram> sent;
    // When false, datagrams are counted but not kept (benchmarks).
    bool keep = true;
    size_t count = 0;

  protected:
    void transmit(const uint8_t* data, size_t size, uint32_t address, uint16_t port) override {
        ++count;
        if (keep) sent.push_back({{address, port}, std::vector<uint8_t>(data, data + size)});
    }

  private:
    int port_;
};

}  // namespace varrow
