/*
 * Builds the outcomes of an update check, finds the private data folder and writes the update log.
 * failed_outcome logs its text before it returns, and append_log gets its folder through data_dir
 * and checked_data_dir. Those two must therefore never log a failure themselves, or the calls
 * would recurse without end.
 */
#include "update/status.h"

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "update/manifest.h"

namespace orvo::update {

namespace {

constexpr std::string_view kNoUserFolder = "找不到用户目录";

CheckOutcome outcome(UpdateState state, std::string message) {
  CheckOutcome o;
  o.status.current_version = std::string(kRunningVersion);
  o.status.message = std::move(message);
  o.status.state = state;
  return o;
}

}  // namespace

CheckOutcome up_to_date_outcome(std::string message) { return outcome(UpdateState::UpToDate, std::move(message)); }

CheckOutcome found_outcome(std::string message) { return outcome(UpdateState::Found, std::move(message)); }

CheckOutcome failed_outcome(std::string text) {
  append_log(text);
  // The text is copied into the message first, because the next line moves it into the error
  // field.
  CheckOutcome o = outcome(UpdateState::Failed, text);
  o.status.error = std::move(text);
  return o;
}

std::expected<std::filesystem::path, std::string> checked_data_dir() {
  auto cache = platform::cache_dir();
  if (!cache) return std::unexpected(std::string(kNoUserFolder));
  auto dir = *cache / "tavik";
  // What runs from here must be ours alone: a folder of another user, or one
  // others may write, is no data folder.
  if (!platform::create_trusted_dirs(dir)) {
    // The folder is already refused at this point; stat only serves to choose the text that
    // explains why.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (st.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("不能使用数据目录 {}：它属于其他用户", dir.string()));
      }
      // 022 covers the write bits of group and others: mode 0775 leaves 020 and is reported, 0755
      // leaves 0.
      if ((st.st_mode & 022) != 0) {
        return std::unexpected(fmt::format("不能使用数据目录 {}：其他用户也可以写入", dir.string()));
      }
    }
    return std::unexpected(std::string(kNoUserFolder));
  }
  return dir;
}

std::optional<std::filesystem::path> data_dir() {
  auto dir = checked_data_dir();
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

namespace {
std::atomic<bool> echo_log{true};
}  // namespace

void set_echo_log(bool on) { echo_log.store(on); }

void append_log(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  if (echo_log.load()) (void)platform::write_all(STDERR_FILENO, "[update] " + line);
  auto dir = data_dir();
  if (!dir) return;
  const auto path = *dir / "update.log";
  // O_APPEND puts each write at the current end of the file, even with several writers. If the
  // name is a link, O_NOFOLLOW makes the open fail and the line goes only to standard error, when
  // echo is on.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)platform::write_all(fd, line);
  ::close(fd);
}

}  // namespace orvo::update
