// A picture as the desktop gave it: its bytes and their type.
#pragma once

#include <string>

namespace tivli {

struct Picture {
  std::string bytes;
  std::string mime;  // "image/png", "image/jpeg", or "application/octet-stream"
};

}  // namespace tivli
