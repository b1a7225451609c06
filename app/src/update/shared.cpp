/*
 * Keeps one record of update state behind a mutex and runs update checks against it, by default on
 * a detached thread. start_check claims the Checking state and takes a new generation number,
 * check_worker runs the check without holding the lock, and file_check_outcome stores the result
 * only while that number is still current. Readers get a copy from status_snapshot; with_shared
 * lets other code change the record under the same lock.
 */
#include "update/shared.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "update/check.h"
#include "update/install.h"
#include "update/manifest.h"

namespace orvo::update {

namespace {

UpdateShared initial() {
  UpdateShared s;
  s.status.current_version = std::string(kRunningVersion);
  s.status.message = std::string(kInitialMessage);
  return s;
}

struct Record {
  std::mutex mutex;
  UpdateShared shared = initial();
  std::function<void(std::function<void()>)> starter;
  std::function<CheckOutcome()> check;
};

Record& record() {
  static Record* r = new Record();  // lives to the end: detached threads use it
  return *r;
}

constexpr std::string_view kCheckFault = "检查更新时内部出错";

// Files a check's outcome unless newer work has started since.
void file_check_outcome(std::uint64_t generation, CheckOutcome outcome);

}  // namespace

// The mutex is not recursive, so `fn` must not call back into with_shared, start_check or
// status_snapshot. It should also be short, since every reader waits for it.
void with_shared(const std::function<void(UpdateShared&)>& fn) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  fn(r.shared);
}

void start_check() {
  Record& r = record();
  std::function<void(std::function<void()>)> starter;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(r.mutex);
    auto& st = r.shared.status;
    if (std::getenv("TK_UPDATE_DISABLE") != nullptr) {
      st.state = UpdateState::Idle;
      st.message = "已跳过更新检查。";
      st.error.reset();
      return;
    }
    if (st.state == UpdateState::Checking || st.state == UpdateState::Downloading ||
        st.state == UpdateState::Applying) {
      return;
    }
    // A new number makes older workers stale: one started as 4 finds 5 in the record and its
    // outcome is dropped. The pending package, the staged update and latest_version stay as they
    // are, because file_check_outcome compares against them.
    generation = ++r.shared.generation;
    st.state = UpdateState::Checking;
    st.message = "正在检查更新…";
    st.error.reset();
    st.downloaded = 0;
    // Copied so that it runs after the lock is released. A starter that calls the body at once
    // would otherwise lock the mutex a second time in check_worker.
    starter = r.starter;
  }
  auto body = [generation] { check_worker(generation); };
  try {
    if (starter) {
      starter(body);
    } else {
      std::thread(body).detach();
    }
  } catch (const std::system_error&) {
    // No thread behind the Checking state: the check has failed.
    file_check_outcome(generation, failed_outcome(std::string(kCheckFault)));
  }
}

void check_worker(std::uint64_t generation) {
  Record& r = record();
  std::function<CheckOutcome()> check;
  {
    std::lock_guard lock(r.mutex);
    // Only the copy needs the lock; the check itself may take long and must not block
    // status_snapshot.
    check = r.check;
  }
  CheckOutcome outcome;
  try {
    outcome = check ? check() : check_for_update();
  } catch (...) {
    // An exception that left a detached thread's function would end the process, so any fault
    // becomes a failed outcome.
    outcome = failed_outcome(std::string(kCheckFault));
  }
  file_check_outcome(generation, std::move(outcome));
}

namespace {

void file_check_outcome(std::uint64_t generation, CheckOutcome outcome) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  UpdateShared& s = r.shared;
  if (s.generation != generation) return;
  // Equal means that neither side has a package, or that both have one with the same digest. A
  // package on one side only counts as different.
  const bool same_package = (!outcome.pending && !s.pending) ||
                            (outcome.pending && s.pending && outcome.pending->sha256 == s.pending->sha256);
  // The check found again what is already staged, so the staged update is kept and the state
  // returns to Ready. Filing the outcome as Found would discard a finished download.
  if (s.staged && outcome.status.state == UpdateState::Found && same_package &&
      outcome.status.latest_version == s.status.latest_version) {
    s.status.state = UpdateState::Ready;
    s.status.message =
        is_installer_managed() ? "新版安装器已校验，点击运行安装器继续。" : "新版本已经下载好了，重启后就会换上。";
    s.status.error.reset();
    return;
  }
  s.staged.reset();
  s.pending = std::move(outcome.pending);
  s.status = std::move(outcome.status);
}

}  // namespace

UpdateStatus status_snapshot() {
  // The verdict is computed before the lock is taken: it does file work.
  const bool allowed = install_target().allowed;
  Record& r = record();
  std::lock_guard lock(r.mutex);
  UpdateStatus copy = r.shared.status;
  // These three fields are worked out for each snapshot, so what the stored status holds in them
  // never reaches a reader.
  copy.current_version = std::string(kRunningVersion);
  copy.can_auto_update = allowed;
  copy.staged = r.shared.staged.has_value();
  return copy;
}

std::expected<std::filesystem::path, std::string> update_dir() {
  auto data = checked_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  auto dir = *data / "updates";
  if (auto made = platform::create_trusted_dirs(dir); !made) {
    return std::unexpected("创建不了更新目录：" + made.error().text());
  }
  return dir;
}

namespace testing {

void set_check_starter(std::function<void(std::function<void()>)> starter) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.starter = std::move(starter);
}

void set_check_function(std::function<CheckOutcome()> check) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.check = std::move(check);
}

// Replaces the status, packages and generation, but leaves the starter and check functions set.
void reset_shared() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.shared = initial();
}

}  // namespace testing

}  // namespace orvo::update
