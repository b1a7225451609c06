/*
 * Turns a ProcessRequest into a posix_spawn call, or merely records it when a test has installed
 * another starter. SpawnStarter gathers stream, folder and signal settings in Actions, builds the
 * argument and environment arrays from strings it owns, spawns, and leaves a detached thread to
 * reap the child. Callers reach a starter through process_starter, which reads the installed
 * pointer on each call, so a replacement takes effect from the next call on.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace orvo::platform {
namespace {

std::atomic<ProcessStarter*> installed{nullptr};

// Every variable of this process, with the request's added or replaced.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
  // Names are compared whole, up to the first '='. With PATH=/x added, an inherited PATH=/bin is
  // skipped and PATH=/x appended below, while PATHEXT stays; an inherited entry without '=' is
  // passed on as it is.
  std::map<std::string, std::string> replaced(added.begin(), added.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && replaced.count(std::string(entry.substr(0, eq)))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : added) out.push_back(name + "=" + value);
  return out;
}

// Ties both spawn objects to the scope, so each early return in start destroys them.
struct Actions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Actions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Actions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::string error_text(int code) { return std::strerror(code); }

}  // namespace

Result<pid_t> SpawnStarter::start(const ProcessRequest& request) {
  if (!request.program.is_absolute()) return fail("不是绝对路径：" + request.program.string());
  Actions a;
  int rc = 0;
  // The child performs these actions in the order they are added. Once a call fails, rc keeps its
  // code and the remaining steps are skipped.
  if (request.null_input) rc = posix_spawn_file_actions_addopen(&a.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && request.output_fd >= 0) rc = posix_spawn_file_actions_adddup2(&a.actions, request.output_fd, STDOUT_FILENO);
  if (rc == 0 && request.error_fd >= 0) rc = posix_spawn_file_actions_adddup2(&a.actions, request.error_fd, STDERR_FILENO);
  if (rc == 0 && request.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&a.actions, request.working_dir->c_str());
  }
  // A child would otherwise inherit this thread's blocked signals and the process's ignored ones.
  // The mask and default set below take effect only because these flags are set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&a.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&a.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&a.attr, flags);
  if (rc != 0) return fail(error_text(rc));

  // argv needs writable, NUL-terminated strings. The list is completed before pointers are taken,
  // because a growing vector would move its strings.
  std::vector<std::string> args;
  args.push_back(request.program.string());
  args.insert(args.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  auto env = environment_with(request.env);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, request.program.c_str(), &a.actions, &a.attr, argv.data(), envp.data());
  if (rc != 0) return fail(error_text(rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

Result<pid_t> RecordingStarter::start(const ProcessRequest& request) {
  // Recorded before the failure check, so refused requests are kept too. The size already counts
  // this one: the first id is 100001.
  requests.push_back(request);
  if (failure) return fail(*failure);
  return static_cast<pid_t>(100000 + requests.size());
}

ProcessStarter& process_starter() {
  static SpawnStarter real;
  // The installed starter must outlive its use, as only its address is held.
  ProcessStarter* s = installed.load();
  return s ? *s : real;
}

void set_process_starter(ProcessStarter* starter) { installed.store(starter); }

}  // namespace orvo::platform
