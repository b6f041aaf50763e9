// The text of an HTTP status as messages show it: "404 Not Found"; a code
// without a standard reason phrase: "599 <unknown status code>".
#pragma once

#include <string>

namespace vyr::net {

std::string status_text(long code);

}  // namespace vyr::net
