/*
 * Keeps window geometry in one JSON object keyed by window label. Loading and saving both start
 * from read_all; a save then changes one entry and replaces the whole file, so saves to the same
 * file must not overlap, or one can drop the other's entry.
 */
#include "window_state/window_state.h"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "util/atomic_file.h"

namespace tivli::window_state {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, broken text yields a discarded value, which is not an object and so
  // becomes an empty one.
  json j = json::parse(ss.str(), nullptr, false);
  return j.is_object() ? j : json::object();
}

}  // namespace

std::optional<WindowState> load(const fs::path& file, const std::string& label) {
  const json all = read_all(file);
  const auto it = all.find(label);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  const json& e = *it;
  auto num = [&](const char* k) -> std::optional<int> {
    const auto f = e.find(k);
    if (f == e.end() || !f->is_number_integer()) return std::nullopt;
    const auto v = f->get<int64_t>();
    // Checked while still 64 bits wide: 3000000000 is refused instead of wrapping in the cast.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
  };
  auto flag = [&](const char* k, bool def) {
    const auto f = e.find(k);
    // A missing flag or one of another type takes its default without invalidating the entry.
    return f != e.end() && f->is_boolean() ? f->get<bool>() : def;
  };
  WindowState s;
  const auto w = num("width"), h = num("height");
  if (!w || !h || *w < 1 || *h < 1 || *w > 32767 || *h > 32767) return std::nullopt;
  s.width = *w;
  s.height = *h;
  const auto x = num("x"), y = num("y");
  // Negative coordinates are kept; with only one coordinate, both stay 0 and has_position false.
  if (x && y) {
    s.x = *x;
    s.y = *y;
    s.has_position = true;
  }
  s.maximized = flag("maximized", false);
  s.visible = flag("visible", true);
  s.decorations = flag("decorations", true);
  s.fullscreen = flag("fullscreen", false);
  return s;
}

Result<void> save(const fs::path& file, const std::string& label, const WindowState& s) {
  json all = read_all(file);
  // Built from scratch, so an earlier x and y vanish when the new state has no position.
  json e = {{"width", s.width},     {"height", s.height},           {"maximized", s.maximized},
            {"visible", s.visible}, {"decorations", s.decorations}, {"fullscreen", s.fullscreen}};
  if (s.has_position) {
    e["x"] = s.x;
    e["y"] = s.y;
  }
  all[label] = e;
  std::error_code ec;
  // The error code is not checked: if the folder is still missing, creating the temporary file
  // fails and save returns that error.
  fs::create_directories(file.parent_path(), ec);
  return util::write_file_atomically(file, all.dump(2) + '\n', 0644);
}

}  // namespace tivli::window_state
