/*
 * Turns a downloaded package into a StagedUpdate that describes what to apply. stage_package
 * chooses by file name: an installer is checked and moved into the updates folder, and any other
 * package is unpacked into a fresh staging folder, searched for the program and passed to
 * build_apply_plan. That last step compares the new folder with the install location before it
 * returns a plan. Failures come back as text for the user.
 */
#include "update/stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "update/extract.h"
#include "update/install.h"
#include "update/manifest.h"

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> stage_failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The first `n` bytes of the open package: none when it is not open,
// fewer when it is short or a read fails.
std::optional<std::string> head(int fd, std::size_t n) {
  if (fd < 0) return std::nullopt;
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // pread takes its own offset and leaves the handle's position alone, so looking at the first
    // bytes does not disturb later readers of the same handle.
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(got));
    // A signal may interrupt the read before any byte arrives; that is retried, while end of file
    // or another error stops the loop.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

bool non_empty_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

// The name of the first program in `folder`, counted only beside the
// marker: a later update must find the new folder to be ours.
std::optional<std::string> program_in(const fs::path& folder, const std::vector<std::string>& names) {
  if (!regular_file(folder / kInstallMarker)) return std::nullopt;
  for (const auto& name : names) {
    if (non_empty_file(folder / name)) return name;
  }
  return std::nullopt;
}

// Follows links so that two names for one folder compare equal. A path that cannot be resolved is
// returned as given.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? p : r;
}

std::expected<StagedUpdate, std::string> stage_installer(int fd, const fs::path& package, std::string_view file_name) {
  if (!is_installer_managed()) return stage_failure("当前不是 Windows 安装版，不能运行安装器更新");
  const auto magic = head(fd, 2);
  if (!magic || magic->size() < 2) return stage_failure("安装器文件损坏");
  if (*magic != "MZ") return stage_failure("安装器文件格式不对");
  auto dir = update_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path installer = *dir / std::string(file_name);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link under this name is also seen and
  // removed. remove_all deletes the link itself, not its target.
  if (fs::exists(fs::symlink_status(installer, ec))) {
    fs::remove_all(installer, ec);
    if (ec) return std::unexpected("清理旧安装器失败：" + ec.message());
  }
  // A rename does not copy, so it fails unless the package lies on the same file system as the
  // updates folder.
  fs::rename(package, installer, ec);
  if (ec) return std::unexpected("保存安装器失败：" + ec.message());
  auto program = running_program();
  if (!program) return stage_failure("找不到当前程序");
  // Here the destination is the running program, cleanup is the whole updates folder rather than a
  // staging folder, and the program name stays empty.
  return StagedUpdate{installer, *program, *dir, {}, "installer"};
}

std::expected<StagedUpdate, std::string> stage_folder(int fd, std::string_view file_name) {
  const auto magic = head(fd, 4);
  if (!magic) return stage_failure("打不开下载的文件");
  if (magic->size() < 4) return stage_failure("下载的文件不完整");
  const bool zip = file_name.ends_with(".zip");
  const bool tar_gz = !zip && file_name.ends_with(".tar.gz");
  // Suffix and first bytes must agree: a ".zip" must start with "PK" and a ".tar.gz" with the gzip
  // bytes 1f 8b. A gzip file named ".zip" is refused, as is any other suffix.
  const bool matches = (zip && magic->starts_with("PK")) || (tar_gz && magic->starts_with("\x1f\x8b"));
  if (!matches) return stage_failure("下载到的不是安装包");

  auto dir = update_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path staging = *dir / "staging";
  std::error_code ec;
  // Leftovers of an earlier attempt must go first, or old files could mix with the new ones. The
  // mkdir below also fails if the name still exists.
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected("清理不了旧的下载：" + ec.message());
  }
  // The updates folder exists: only the staging folder is missing, and it
  // is ours alone, like the folder it lies in.
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return std::unexpected("创建不了更新目录：" + std::error_code(errno, std::system_category()).message());
  }

  const ExtractResult unpacked = zip ? extract_zip(fd, staging) : extract_tar_gz(fd, staging);
  if (!unpacked) return std::unexpected(unpacked.error());

  const std::vector<std::string> names = {std::string(kProgramName)};
  const auto found = find_program(staging, kProgramSearchDepth, names);
  if (!found) return stage_failure(kNoProgramInPackage);
  // find_program returns only the folder, so the name that matched is looked up again for the
  // plan.
  const auto name = program_in(*found, names);
  if (!name) return stage_failure(kNoProgramInPackage);
  return build_apply_plan(staging, *found, *name);
}

}  // namespace

std::expected<StagedUpdate, std::string> stage_package(const fs::path& package, std::string_view file_name) {
  // A failed open is passed on as -1, and the helpers turn it into their own error text.
  // O_NOFOLLOW makes the open fail when the package's last path component is a link.
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  auto staged = stage_package(fd, package, file_name);
  if (fd >= 0) ::close(fd);
  return staged;
}

std::expected<StagedUpdate, std::string> stage_package(int package_fd, const fs::path& package,
                                                       std::string_view file_name) {
  // The installer path returns early because its package has been moved and must survive. The
  // folder path deletes the package whether staging worked or not, as the contents are already
  // unpacked or refused.
  if (valid_installer_name(file_name)) return stage_installer(package_fd, package, file_name);

  auto staged = stage_folder(package_fd, file_name);
  std::error_code ec;
  fs::remove(package, ec);  // a failed deletion changes nothing here
  if (!staged) {
    // A failure can come after some files were unpacked, or even after the program was found, so
    // the half-finished folder is removed.
    if (auto dir = update_dir()) fs::remove_all(*dir / "staging", ec);
  }
  return staged;
}

// Tests the folder itself before its children, and `depth` counts the levels below it. With 4,
// staging/a/b/c/d is still tested but staging/a/b/c/d/e is not. Directory order is unspecified, so
// when two siblings both match, which one is returned is not fixed.
std::optional<fs::path> find_program(const fs::path& folder, int depth, const std::vector<std::string>& names) {
  if (program_in(folder, names)) return folder;
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An unreadable folder counts as holding no program, and the caller goes on with its siblings.
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code kind;
    if (!fs::is_directory(it->path(), kind) || kind) continue;
    if (auto found = find_program(it->path(), depth - 1, names)) return found;
  }
  return std::nullopt;
}

std::expected<StagedUpdate, std::string> build_apply_plan(const fs::path& staging, const fs::path& found,
                                                          const std::string& program) {
  const auto location = install_location();
  // install_location yields either a refusal text, which is passed on unchanged, or a location.
  if (const auto* refusal = std::get_if<std::string>(&location)) return std::unexpected(*refusal);
  const auto& place = std::get<InstallLocation>(location);
  if (place.kind == InstallLocation::Kind::AppBundle) return stage_failure("安装包和当前系统不一致");

  const fs::path install = resolved(place.path);
  const fs::path stage = resolved(staging);
  // Neither folder may contain the other. Staging at /opt/app/staging with an install in /opt/app
  // would make the new files part of the folder they are meant to replace.
  if (path_inside(stage, install) || path_inside(install, stage)) return stage_failure(kFoldersOverlap);
  if (!path_inside(staging, found)) return stage_failure(kFoldersOverlap);
  // The resolved paths serve only the comparison; the plan keeps the paths as they were given.
  return StagedUpdate{found, place.path, staging, program, "dir"};
}

}  // namespace orvo::update
