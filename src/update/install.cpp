#include "update/install.h"

#include "update/marker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tivli::update {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Removes a folder tree when it goes out of scope, unless released.
class TreeGuard {
 public:
  explicit TreeGuard(fs::path p) : path_(std::move(p)) {}
  ~TreeGuard() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  void release() { path_.clear(); }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

 private:
  fs::path path_;
};

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  while (!p.empty()) {
    auto slash = p.find('/');
    auto part = p.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's path relative to the folder, "" for the folder itself, or nothing
// when it is absolute or climbs out.
std::optional<std::string> safe_relative(std::string_view p) {
  if (p.empty() || p[0] == '/') return std::nullopt;
  std::string out;
  for (auto c : components(p)) {
    if (c == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

// The symbolic links extracted so far, by their path in the folder.
using Links = std::map<std::string, std::string, std::less<>>;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Where `target`, read from the folder `dir`, leads: every link met on the way (the archive's
// own, extracted before) is followed, as the kernel would. Nothing when it leaves the folder or
// goes round in circles.
std::optional<std::vector<std::string>> resolve(const Links& links, std::vector<std::string> dir,
                                                std::string_view target, int& hops) {
  if (target.empty() || target[0] == '/') return std::nullopt;
  for (auto c : components(target)) {
    if (c == "..") {
      if (dir.empty()) return std::nullopt;
      dir.pop_back();
      continue;
    }
    dir.emplace_back(c);
    auto link = links.find(join(dir));
    if (link == links.end()) continue;
    if (++hops > 40) return std::nullopt;
    dir.pop_back();
    auto next = resolve(links, std::move(dir), link->second, hops);
    if (!next) return std::nullopt;
    dir = std::move(*next);
  }
  return dir;
}

// A link must lead to something inside the folder that is neither the folder itself nor one of
// the link's own parents: such a link makes a path climb as it descends (p -> ., q -> p/..).
bool link_stays_inside(const Links& links, const std::string& link_rel, std::string_view target) {
  std::vector<std::string> dir;
  for (auto c : components(link_rel)) dir.emplace_back(c);
  if (!dir.empty()) dir.pop_back();
  int hops = 0;
  auto to = resolve(links, dir, target, hops);
  if (!to || to->empty()) return false;
  const std::string joined = join(*to);
  return link_rel.compare(0, joined.size() + 1, joined + "/") != 0;
}

// The marker, and the folders above it, are the installation's own: an archive may not hold them
// as links, nor the marker at all.
bool marker_path(const std::string& rel) {
  const std::string_view marker = kMarkerPath;
  if (rel == marker) return true;
  return marker.size() > rel.size() && marker.compare(0, rel.size(), rel) == 0 && marker[rel.size()] == '/';
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct WriteDisk {
  archive* a = archive_write_disk_new();
  ~WriteDisk() { archive_write_free(a); }
};

std::string arc_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "bilinmeyen hata";
}

Result<void> extract(const fs::path& archive_path, const fs::path& dest) {
  ReadArchive in;
  WriteDisk out;
  if (!in.a || !out.a) return fail("güncelleme arşivi açılamadı: bellek yetersiz");
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail("güncelleme arşivi açılamadı: " + arc_error(in.a));
  archive_entry* entry = nullptr;
  Links links;
  while (true) {
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail("güncelleme arşivi okunamadı: " + arc_error(in.a));
    const char* name = archive_entry_pathname(entry);
    std::string shown = name ? name : "";
    auto rel = safe_relative(shown);
    if (!rel) return fail("güncelleme arşivi reddedildi: kurulum klasörünün dışına çıkan kayıt \"" + shown + "\"");
    auto type = archive_entry_filetype(entry);
    if (*rel == kMarkerPath || (type == AE_IFLNK && marker_path(*rel)))
      return fail("güncelleme arşivi reddedildi: kurulum işaretinin yerinde kayıt \"" + shown + "\"");
    if (const char* hl = archive_entry_hardlink(entry)) {
      auto hrel = safe_relative(hl);
      if (!hrel || hrel->empty())
        return fail("güncelleme arşivi reddedildi: kurulum klasörünün dışına çıkan bağlantı \"" + shown + "\"");
      archive_entry_set_hardlink(entry, (dest / *hrel).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(links, *rel, target))
        return fail("güncelleme arşivi reddedildi: kurulum klasörünün dışına çıkan bağlantı \"" + shown + "\"");
      links[*rel] = target;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("güncelleme arşivi reddedildi: desteklenmeyen kayıt türü \"" + shown + "\"");
    }
    if (rel->empty()) continue;  // the folder itself keeps the installation's mode
    // No set-id or sticky bits from a downloaded archive.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (dest / *rel).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK)
      return fail("güncelleme arşivi açılamadı: " + arc_error(out.a));
    if (archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.a, &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.a, buf, size, offset) != ARCHIVE_OK)
          return fail("güncelleme arşivi açılamadı: " + arc_error(out.a));
      }
      if (r != ARCHIVE_EOF) return fail("güncelleme arşivi okunamadı: " + arc_error(in.a));
    }
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK)
      return fail("güncelleme arşivi açılamadı: " + arc_error(out.a));
  }
  if (archive_write_close(out.a) != ARCHIVE_OK) return fail("güncelleme arşivi açılamadı: " + arc_error(out.a));
  // A later link can change where an earlier one leads (q -> p/.. before p -> .): judge them all
  // again against the whole tree.
  for (const auto& [rel, target] : links)
    if (!link_stays_inside(links, rel, target))
      return fail("güncelleme arşivi reddedildi: kurulum klasörünün dışına çıkan bağlantı \"" + rel + "\"");
  return {};
}

// Creating and removing a file is the only test of writability that root respects
// as the kernel does (read-only mounts, dropped capabilities, attributes).
Result<void> probe_writable(const fs::path& dir) {
  std::string tmpl = (dir / ".tivli-write-probe-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    int e = errno;
    return fail("kurulum klasörü yazılabilir değil: " + dir.string() + " (" + errno_text(e) + ")");
  }
  ::close(fd);
  ::unlink(tmpl.c_str());
  return {};
}

Result<fs::path> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {
    int e = errno;
    return fail("kurulum klasörünün üst klasörü yazılabilir değil: " + parent.string() + " (" + errno_text(e) + ")");
  }
  return fs::path(tmpl);
}

Result<void> swap_in(const fs::path& staging, const fs::path& install_dir, const fs::path& parent,
                     const std::string& name) {
  // Exchanging both names at once leaves no moment without an installation.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return fail("yeni sürüm yerine konamadı: " + errno_text(e));
  // File systems without exchange: move the old one aside, the new one in.
  auto aside = make_temp_dir(parent, "." + name + ".old-");
  if (!aside) return aside.failure();
  if (::rename(install_dir.c_str(), aside->c_str()) != 0) {
    e = errno;
    ::rmdir(aside->c_str());
    return fail("yeni sürüm yerine konamadı: " + errno_text(e));
  }
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    e = errno;
    ::rename(aside->c_str(), install_dir.c_str());
    return fail("yeni sürüm yerine konamadı: " + errno_text(e));
  }
  // The caller removes `staging`; put the old tree there.
  if (::rename(aside->c_str(), staging.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(*aside, ec);
  }
  return {};
}

// Names that mkdtemp made from `prefix`: the prefix and six letters or digits.
bool made_from(const std::string& name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// This user's real folders (no links) in `dir` whose names mkdtemp made from `prefix`.
std::vector<fs::path> own_folders(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!made_from(it->path().filename().string(), prefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void clean_update_leftovers(const InstallLayout& layout, std::string_view identifier, const fs::path& temp_dir) {
  std::error_code ec;
  for (const auto& p : own_folders(temp_dir, kDownloadFolderPrefix)) fs::remove_all(p, ec);
  if (layout.install_dir.empty()) return;
  fs::path install_dir = layout.install_dir.lexically_normal();
  if (install_dir.filename().empty()) install_dir = install_dir.parent_path();
  fs::path parent = install_dir.parent_path();
  std::string name = install_dir.filename().string();
  if (name.empty() || parent == install_dir) return;
  auto asides = own_folders(parent, "." + name + ".old-");
  auto stagings = own_folders(parent, "." + name + ".new-");

  struct stat st {};
  if (::lstat(install_dir.c_str(), &st) != 0 && errno == ENOENT) {
    // A fallback swap stopped between its two renames: the copy set aside is the installation.
    for (const auto& a : asides)
      if (inspect_installation(a, identifier).kind == Installation::SelfUpdating &&
          ::rename(a.c_str(), install_dir.c_str()) == 0)
        break;
  }
  // Beside a folder that is not ours, these names were not made by us either.
  if (inspect_installation(install_dir, identifier).kind != Installation::SelfUpdating) return;
  for (const auto& p : asides) fs::remove_all(p, ec);
  for (const auto& p : stagings) fs::remove_all(p, ec);
}

Result<InstallLayout> layout_of_running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fail("çalışan uygulamanın yeri bulunamadı");
  fs::path bin = exe.parent_path();
  // Anything else (a build tree, say) is not an installation to replace.
  if (bin.filename() != "bin" || bin.parent_path() == bin)
    return fail("uygulama kurulu bir klasörden çalışmıyor (" + exe.string() + ", beklenen <klasör>/bin/" +
                exe.filename().string() + ")");
  InstallLayout layout;
  layout.install_dir = bin.parent_path();
  layout.executable = bin.filename() / exe.filename();
  return layout;
}

Result<void> install_archive(const fs::path& archive, const InstallLayout& layout, std::string_view identifier) {
  std::error_code ec;
  fs::path install_dir = fs::canonical(layout.install_dir, ec);
  if (ec || !fs::is_directory(install_dir, ec))
    return fail("kurulum klasörü bulunamadı: " + layout.install_dir.string());
  if (layout.executable.empty() || layout.executable.is_absolute())
    return fail("uygulama dosyasının yolu geçersiz: " + layout.executable.string());
  fs::path parent = install_dir.parent_path();
  std::string name = install_dir.filename().string();
  if (parent == install_dir || name.empty()) return fail("kurulum klasörü değiştirilemez: " + install_dir.string());

  // Only a folder the installation marked as its own, holding nothing else, is replaced.
  if (auto inst = inspect_installation(install_dir, identifier); inst.kind != Installation::SelfUpdating)
    return fail(inst.text);
  if (auto s = probe_writable(install_dir); !s) return s;
  auto staging = make_temp_dir(parent, "." + name + ".new-");
  if (!staging) return staging.failure();
  TreeGuard guard(*staging);

  if (auto s = extract(archive, *staging); !s) return s;
  fs::path exe = *staging / layout.executable;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail("güncelleme arşivinde uygulama dosyası yok: " + layout.executable.string());
  // The new tree is ours as extracted; whatever marker the archive carried is replaced.
  if (auto s = write_marker(*staging, identifier, "cmake"); !s) return s;
  if (::stat(install_dir.c_str(), &st) == 0) ::chmod(staging->c_str(), st.st_mode & 07777);

  if (auto s = swap_in(*staging, install_dir, parent, name); !s) return s;
  // `staging` now holds the old installation; the guard removes it.
  return {};
}

}  // namespace tivli::update
