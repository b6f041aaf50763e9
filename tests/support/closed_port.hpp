// A loopback address on which nothing listens: the port was bound and let go.
#pragma once

#include <string>

#include "support/loopback_port.hpp"

namespace vyr::test_support {

inline std::string closed_base() { return "https://127.0.0.1:" + std::to_string(free_loopback_port()); }

}  // namespace vyr::test_support
