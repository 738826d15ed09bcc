/*
 * Serves the compiled-in pages: a request path is normalised, tried under several table keys, and
 * the first entry found is decompressed into a new string on every call, with no cache. The
 * script, the hashes and the path list are read straight from the tables.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include "assets/table.h"

namespace tivli::assets {
namespace {

const data::Entry* lookup(std::string_view key) {
  for (std::size_t i = 0; i < data::kEntryCount; ++i) {
    if (key == data::kEntries[i].path) return &data::kEntries[i];
  }
  return nullptr;
}

std::string decompress(const data::Entry& e) {
  std::string out(e.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream shorter than
  // raw_size is rejected too.
  std::size_t size = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(e.packed_size, e.packed, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != e.raw_size) {
    return {};  // cannot happen with the generator's own output
  }
  return out;
}

}  // namespace

Page find_page(std::string_view path) {
  // The query goes first, so "/?x=1" shrinks to "/", then to nothing, and becomes index.html.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  const std::string base = "/" + std::string(path);
  // The order is the precedence: "help?x=1" tries /help, /help.html, /help/index.html and finally
  // /index.html.
  for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (const auto* e = lookup(key)) return Page{decompress(*e), e->mime, e->path};
  }
  return {};
}

std::string_view fleet_bridge_script() {
  // The view points into static data and stays valid for the whole run; its length comes from the
  // table, not from a terminator.
  return {reinterpret_cast<const char*>(data::kFleetBridge), data::kFleetBridgeSize};
}

std::vector<std::string> script_hashes() { return {data::kScriptHashes, data::kScriptHashes + data::kScriptHashCount}; }

std::vector<std::string> paths() {
  std::vector<std::string> out;
  out.reserve(data::kEntryCount);
  for (std::size_t i = 0; i < data::kEntryCount; ++i) out.emplace_back(data::kEntries[i].path);
  return out;
}

}  // namespace tivli::assets
