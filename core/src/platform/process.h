#pragma once
// Starting another program: by its absolute path with an argument vector
// (no shell and no search path ever read it), optionally in a session of
// its own, with chosen standard streams, working folder and added
// environment. Tests install a recording starter in place of the real one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"

namespace orvo::platform {

struct ProcessRequest {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // after the program's own name
  std::optional<std::filesystem::path> working_dir;  // none: the caller's
  // Added to this process's environment; a name already there is replaced.
  std::vector<std::pair<std::string, std::string>> env;
  // Descriptors for standard output and errors; -1 keeps this process's.
  // Standard input is /dev/null when `null_input` is set.
  int output_fd = -1;
  int error_fd = -1;
  bool null_input = false;
  bool new_session = false;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // The new process's id; it is reaped when it ends, nobody waits for it.
  virtual Result<pid_t> start(const ProcessRequest& request) = 0;
};

// posix_spawn (never posix_spawnp). A relative program path is refused.
class SpawnStarter : public ProcessStarter {
 public:
  Result<pid_t> start(const ProcessRequest& request) override;
};

// Remembers every request; answers `failure` when set, else a made-up id.
class RecordingStarter : public ProcessStarter {
 public:
  Result<pid_t> start(const ProcessRequest& request) override;
  std::vector<ProcessRequest> requests;
  std::optional<std::string> failure;
};

// The installed starter (SpawnStarter unless a test set another).
ProcessStarter& process_starter();
// `starter` is not owned; nullptr restores the real one.
void set_process_starter(ProcessStarter* starter);

}  // namespace orvo::platform
