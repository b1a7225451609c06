/*
 * Decides whether the running copy may be updated where it stands. The program's path leads
 * install_location to an app bundle or a marked folder, or to a refusal text;
 * compute_install_verdict then tries a real write beside that place, and install_target keeps the
 * first verdict for the process. The path source and the verdict have a mutex each, and
 * install_target takes the source's while holding the verdict's, so code holding the source's lock
 * must not ask for the verdict.
 */
#include "update/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/program_path.h"

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

std::mutex g_source_mutex;
std::function<std::optional<fs::path>()> g_program_source;

std::optional<fs::path> program_file() {
  {
    std::lock_guard lock(g_source_mutex);
    // Runs with the lock held, so the source must not call set_program_path or running_program
    // itself.
    if (g_program_source) return g_program_source();
  }
  auto path = platform::program_path();
  if (!path) return std::nullopt;
  return *path;
}

// Looks at the entry itself, without following links: a symlink named like the marker or the
// uninstaller does not count.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Broader than is_regular: a folder or even a dangling symlink counts as present. An entry that
// cannot be examined counts as absent.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

bool has_parent(const fs::path& p) { return p.has_relative_path() && p.parent_path() != p; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (;;) {
    while (ia != a.end() && ia->empty()) ++ia;  // a trailing separator
    while (ib != b.end() && ib->empty()) ++ib;
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

// The root counts as a component, a trailing separator does not: "/opt/orvo/" gives 3.
std::size_t component_count(const fs::path& p) {
  std::size_t n = 0;
  for (const auto& c : p) {
    if (!c.empty()) ++n;
  }
  return n;
}

// The names need not be adjacent: "/src/target/x/release/orvo" matches because "release" comes
// somewhere after "target".
bool development_run(const fs::path& program) {
  bool target = false;
  for (const auto& c : program) {
    const std::string name = c.string();
    if (name == "target") {
      target = true;
    } else if (target && (name == "debug" || name == "release" || name == "deps")) {
      return true;
    }
  }
  // A CMake build folder anywhere above: a build tree is never replaced.
  for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (exists_any(dir / "CMakeCache.txt")) return true;
    if (!has_parent(dir)) break;
  }
  return false;
}

bool install_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length, e.g. 0xE4 >> 4 is 14, so three bytes; 0
    // marks a byte that cannot start a sequence.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool acceptable(const fs::path& dir) { return is_specific_dir(dir) && !is_system_dir(dir); }

std::mutex g_verdict_mutex;
std::optional<InstallVerdict> g_verdict;

}  // namespace

std::optional<fs::path> running_program() { return program_file(); }

bool is_installer_managed() {
  auto program = program_file();
  if (!program || !has_parent(*program)) return false;
  return is_regular(program->parent_path() / kUninstaller);
}

std::variant<InstallLocation, std::string> install_location() {
  auto obtained = program_file();
  if (!obtained) return std::string(kNoProgram);
  std::error_code ec;
  // Resolves links, so the checks below see the folder the program really lives in; if that fails,
  // the path is used as obtained.
  fs::path program = fs::canonical(*obtained, ec);
  if (ec) program = *obtained;

  if (development_run(program)) return std::string(kDevelopmentRun);

  // Walks up from the program, and the innermost ".app" decides. A bundle under another name or
  // without the marker is refused here rather than tried as a plain folder.
  for (fs::path p = program;; p = p.parent_path()) {
    if (p.extension() == ".app") {
      if (p.filename() == "Orvo.app" && acceptable(p) && is_regular(p / kInstallMarker)) {
        return InstallLocation{InstallLocation::Kind::AppBundle, p};
      }
      return std::string(kNotSafe);
    }
    if (!has_parent(p)) break;
  }

  if (!has_parent(program)) return std::string(kNoInstallDir);
  fs::path folder = program.parent_path();
  // Tested before the marker so that an installer's copy gets its own message instead of the
  // general refusal.
  if (exists_any(folder / kUninstaller)) return std::string(kInstallerManaged);
  if (!acceptable(folder) || !is_regular(folder / kInstallMarker)) return std::string(kNotSafe);
  return InstallLocation{InstallLocation::Kind::Folder, folder};
}

InstallVerdict compute_install_verdict() {
  // Must come first: install_location refuses such a copy, while the verdict for it is allowed,
  // with no write probe.
  if (is_installer_managed()) return {"", true};
  auto location = install_location();
  if (auto* refusal = std::get_if<std::string>(&location)) return {*refusal, false};
  const fs::path& place = std::get<InstallLocation>(location).path;
  // For "/opt/orvo" the probe goes into "/opt", because creating or renaming an entry there takes
  // write permission on the parent.
  fs::path probe_dir = has_parent(place) ? place.parent_path() : place;

  std::error_code ec;
  if (!fs::is_directory(fs::status(probe_dir, ec)) || ec) return {std::string(kNoWritePermission), false};
  const fs::path probe = probe_dir / kWriteProbe;
  bool written = false;
  // No following of a link someone left under the probe's name.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    written = ::write(fd, "ok", 2) == 2;
    // close stands first in the condition so that the descriptor is closed even after a failed
    // write; an error it reports also counts as not writable.
    written = ::close(fd) == 0 && written;
  }
  ::unlink(probe.c_str());
  if (!written) return {std::string(kNoWritePermission), false};
  return {"", true};
}

InstallVerdict install_target() {
  // Held while computing: a second first caller waits for the same value.
  std::lock_guard lock(g_verdict_mutex);
  // A refusal is kept as well, so permissions granted later go unnoticed until the process
  // restarts.
  if (!g_verdict) g_verdict = compute_install_verdict();
  return *g_verdict;
}

bool is_specific_dir(const fs::path& path) {
  // The root is one component, so "/opt" has 2 and is refused, while "/opt/orvo" has 3 and passes.
  if (path.empty() || component_count(path) < 3) return false;
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr && same_components(path, fs::path(home))) return false;
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // a trailing separator
  const std::string text = name.string();
  return !text.empty() && text != "." && text != ".." && install_valid_utf8(text);
}

// Matches the listed folders themselves, not what lies below them: "/opt" is one, "/opt/orvo" is
// not. The Windows entries ignore ASCII case.
bool is_system_dir(const fs::path& path) {
  const std::string text = path.string();
  static constexpr std::string_view exact[] = {"/",         "/usr",          "/bin",      "/opt",
                                               "/sbin",     "/System",       "/usr/bin",  "/Library",
                                               "/usr/local", "/Applications", "/usr/local/bin"};
  for (auto e : exact) {
    if (text == e) return true;
  }
  for (std::string_view e : {"c:\\", "c:\\windows", "c:\\windows\\system32"}) {
    if (ascii_iequals(text, e)) return true;
  }
  return false;
}

namespace testing {

// Leaves a verdict already computed in place; reset_install_target is needed for install_target to
// see the new path.
void set_program_path(std::function<std::optional<fs::path>()> source) {
  std::lock_guard lock(g_source_mutex);
  g_program_source = std::move(source);
}

void reset_install_target() {
  std::lock_guard lock(g_verdict_mutex);
  g_verdict.reset();
}

}  // namespace testing

}  // namespace orvo::update
