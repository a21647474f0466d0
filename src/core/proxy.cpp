// The proxy context's guard against slot numbers outside the table.
#include "core/proxy.hpp"

#include <cstdio>
#include <cstdlib>

namespace varrow {

void Proxy::no_such_slot(int number) {
    std::fprintf(stderr, "varrow: internal fault: slot %d does not exist\n", number);
    std::abort();
}

}  // namespace varrow
