// The proxy's version, as the build gives it (the project version in CMakeLists.txt).
#pragma once

#include <string_view>

#ifndef VARROW_VERSION
#error "VARROW_VERSION comes from the build; configure with CMake"
#endif

namespace varrow {

inline constexpr std::string_view version = VARROW_VERSION;

}  // namespace varrow
