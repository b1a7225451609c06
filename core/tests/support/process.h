#pragma once
// Running helper programs (S3 servers, rclone, s3cmd, sqlite3) from tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with the current environment changed by
// `env`: a value sets the variable, nullopt removes it. Waits for the end.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env = {},
              const std::string& input = {});

// A started background program, killed (SIGTERM, then SIGKILL) when the
// handle goes. It also dies with the test process.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::string& log_path,
        const std::map<std::string, std::optional<std::string>>& env = {});
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();
  int pid() const { return pid_; }
  bool running();
  void stop();

 private:
  int pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A TCP port on 127.0.0.1 where every connection is refused, for as long as
// this process lives: it stays bound without listening, so no server of a
// test running beside this one can take it (a port that was only free a
// moment ago can).
int refused_port();

// Whether process `pid` itself listens on 127.0.0.1:`port`, or on every
// address at that port (read from /proc: a server that failed to bind must
// not pass for one that answers there).
bool listens_on(int pid, int port);

// Peak resident memory of process `pid` (this one when 0) in kB, from
// /proc; -1 when it cannot be read.
long peak_kb(int pid = 0);

}  // namespace orvo::test
