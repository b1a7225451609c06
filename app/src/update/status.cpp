#include "update/status.h"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "update/manifest.h"

namespace orvo::update {

namespace {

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
  CheckOutcome o = outcome(UpdateState::Failed, text);
  o.status.error = std::move(text);
  return o;
}

std::optional<std::filesystem::path> data_dir() {
  auto cache = platform::cache_dir();
  if (!cache) return std::nullopt;
  auto dir = *cache / "tavik";
  // What runs from here must be ours alone: a folder of another user, or one
  // others may write, is no data folder.
  if (!platform::create_trusted_dirs(dir)) return std::nullopt;
  return dir;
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)platform::write_all(fd, line);
  ::close(fd);
}

}  // namespace orvo::update
