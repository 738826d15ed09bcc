#pragma once
// Layout of the generated page table (written by tools/embed).
#include <cstddef>

namespace tivli::assets::data {

struct Entry {
  const char* path;
  const char* mime;
  const unsigned char* packed;  // Brotli stream
  std::size_t packed_size;
  std::size_t raw_size;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const unsigned char* const kFleetBridge;
extern const std::size_t kFleetBridgeSize;

}  // namespace tivli::assets::data
