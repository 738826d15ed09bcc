/*
 * Decides whether a folder may be replaced by the updater, and writes the marker on which that
 * decision rests. Writing walks the folder and records each path as a "file" or "dir" line;
 * inspecting parses those lines into sets and walks the folder again, refusing at the first path
 * that is not in them. Both walks must classify and spell paths alike, relative to the folder and
 * without following links, or a freshly written marker would not match its own folder.
 */
#include "update/marker.h"

#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace tivli::update {
namespace fs = std::filesystem;

namespace {

// 4 << 20 is 4194304 bytes; a larger marker is treated like a missing one, which bounds the
// allocation in read_marker.
constexpr std::uintmax_t kMaxMarker = 4 << 20;  // a few kilobytes in practice

struct Marker {
  std::string id;
  std::string kind;
  std::set<std::string> files;
  std::set<std::string> dirs;  // listed ones and every parent of a listed file
};

// A listed path must stay inside the folder; anything else is ignored.
bool plain_relative(const std::string& p) {
  if (p.empty() || p[0] == '/') return false;
  for (const auto& part : fs::path(p))
    if (part == ".." || part == ".") return false;
  return true;
}

// For "share/a/b.txt" this adds "share/a" and then "share", and stops because the parent of
// "share" is empty. It needs a relative path: the parent of "/" is "/" again, so an absolute one
// would loop forever. parse calls it only after plain_relative, or with kMarkerPath.
void add_parents(Marker& m, const std::string& rel) {
  for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path()) m.dirs.insert(p.string());
}

Marker parse(const std::string& text) {
  Marker m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the first space separates, so "file share/my notes.txt" keeps its whole name. Lines
    // without a space and unknown keys, such as the "#" of the heading, are skipped; a repeated
    // "id" or "kind" replaces the earlier one.
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "id") {
      m.id = value;
    } else if (key == "kind") {
      m.kind = value;
    } else if ((key == "file" || key == "dir") && plain_relative(value)) {
      (key == "file" ? m.files : m.dirs).insert(value);
      add_parents(m, value);
    }
  }
  // write_marker lists the tree before it creates the marker's own folders, so they can be missing
  // from the list. Adding them here keeps inspect_installation from refusing them as foreign.
  add_parents(m, std::string(kMarkerPath));
  return m;
}

std::optional<std::string> read_marker(const fs::path& path) {
  // Never through a link: the marker must be a file of the folder itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The checks use the open descriptor, so they describe the very file that is read below, even if
  // the name is given to another one meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxMarker) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // read may return less than asked for, so it is repeated up to the size fstat gave; if the file
  // has shrunk since, the text is cut to what arrived.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

Installation refused(std::string text) { return {Installation::Refused, std::move(text)}; }

}  // namespace

Installation inspect_installation(const fs::path& install_dir, std::string_view identifier) {
  const std::string shown = install_dir.string();
  std::error_code ec;
  if (!fs::is_directory(install_dir, ec)) return refused("kurulum klasörü bulunamadı: " + shown);
  auto text = read_marker(install_dir / kMarkerPath);
  if (!text)
    return refused("kurulum klasörü bu uygulamanın kendi kurulumu olarak işaretlenmemiş, değiştirilmez: " + shown);
  Marker m = parse(*text);
  if (m.id != identifier)
    return refused("kurulum klasörünün işareti başka bir uygulamaya ait (\"" + m.id + "\"), değiştirilmez: " + shown);
  // Answered before the walk, so extra files in a package-managed folder do not turn this into a
  // refusal.
  if (m.kind == "deb" || m.kind == "package") return {Installation::PackageManaged, std::string(kPackageManagedText)};
  if (m.kind != "cmake") return refused("kurulum türü bilinmiyor (\"" + m.kind + "\"), klasör değiştirilmez: " + shown);

  // Everything in the folder must be the installation's own, or the swap would take it along.
  auto it = fs::recursive_directory_iterator(install_dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(install_dir).string();
    // symlink_status looks at the link itself: a link to a folder counts as a file and needs a
    // "file" line, just as write_marker records it.
    bool is_dir = it->symlink_status(ec).type() == fs::file_type::directory;
    if (ec) break;
    bool listed = is_dir ? m.dirs.count(rel) > 0 : (m.files.count(rel) > 0 || rel == kMarkerPath);
    if (!listed)
      return refused("kurulum klasöründe uygulamanın kurmadığı dosyalar var (\"" + rel +
                     "\"), klasör değiştirilmez: " + shown);
  }
  // An error ends the walk early. Without this check a folder read only halfway would pass as
  // fully listed.
  if (ec) return refused("kurulum klasörü okunamadı (" + ec.message() + "): " + shown);
  return {Installation::SelfUpdating, {}};
}

Result<void> write_marker(const fs::path& dir, std::string_view identifier, std::string_view kind) {
  std::string out = "# Written by the installation; the updater replaces only a folder this file describes.\n";
  out += "id " + std::string(identifier) + "\nkind " + std::string(kind) + "\n";
  std::vector<std::string> lines;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (rel == kMarkerPath) continue;
    bool is_dir = it->symlink_status(ec).type() == fs::file_type::directory;
    lines.push_back((is_dir ? "dir " : "file ") + rel);
  }
  if (ec) return fail("kurulum işareti yazılamadı: " + ec.message());
  // The walk gives entries in no fixed order; sorting makes the same tree yield the same marker.
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) out += l + "\n";

  fs::path marker = dir / kMarkerPath;
  // Its folders must be real ones of `dir`, never links that lead elsewhere.
  for (fs::path p = fs::path(kMarkerPath).parent_path(); !p.empty(); p = p.parent_path()) {
    // Checks "share/tivli-desktop" and then "share". A missing folder passes, as
    // create_directories makes it below; a link must be caught here, since create_directories
    // accepts one that leads to a folder.
    struct stat st {};
    if (::lstat((dir / p).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail("kurulum işareti yazılamadı: " + (dir / p).string() + " bir klasör değil");
  }
  fs::create_directories(marker.parent_path(), ec);
  if (ec) return fail("kurulum işareti yazılamadı: " + ec.message());
  // A new file, never through a link, renamed over whatever has the marker's name.
  if (auto w = util::write_file_atomically(marker, out, 0644); !w)
    return fail("kurulum işareti yazılamadı: " + w.error());
  return {};
}

}  // namespace tivli::update
