/*
 * Starts child programs for tests and answers questions about ports and processes, mostly from
 * /proc. run() feeds a child its input, collects both outputs and waits for its end; a Child runs
 * in the background, writing to a log, until stop() or its destructor ends it. Both prepare the
 * argument arrays first, then fork, redirect the standard streams and finish in exec_child().
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace orvo::test {

namespace {

// Inherited variables named in `changes` are left out first, so none appears twice; those with a
// value are then added. With A=0, B=2, C=3 inherited, setting A to 1 and B to nullopt gives C=3,
// A=1.
std::vector<std::string> make_env(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (changes.count(key) == 0) out.push_back(std::move(kv));
  }
  for (const auto& [k, v] : changes) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

// The argument and environment arrays of a child, made before the fork: a
// forked child of a threaded process may not allocate, since another
// thread may have held the allocator's lock at the fork (under the
// sanitizers this deadlocks).
struct ExecArgs {
  ExecArgs(std::vector<std::string> argv_in, std::vector<std::string> env_in)
      : argv(std::move(argv_in)), env(std::move(env_in)) {
    // These pointers lead into this object's own strings, so the strings must not change
    // afterwards and a copy of the struct would still point into the original. The null at the end
    // is what exec requires.
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
  }
  std::vector<std::string> argv, env;
  std::vector<char*> a, e;
};

// The death signal has the kernel kill the child when the thread that forked it ends, so an
// aborted test leaves no process behind. A failed exec shows as exit code 127, as in a shell.
[[noreturn]] void exec_child(const ExecArgs& args) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::execvpe(args.a[0], args.a.data(), args.e.data());
  // Only async-signal-safe calls from here.
  static constexpr char kFailed[] = "exec failed\n";
  [[maybe_unused]] const auto n = ::write(2, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
              const std::string& input) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the new program; a child holding the write end of its
  // own stdin would never see EOF. The copies dup2() makes lack the flag and stay open.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  const ExecArgs args(argv, make_env(env));
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    exec_child(args);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are closed by now; with a write end still open here,
  // the output pipes would never reach EOF.
  RunResult r;
  std::size_t written = 0;
  int infd = in[1];
  // With no input the child sees EOF on stdin at once. Otherwise the pipe is non-blocking, since a
  // blocking write could wait on a child that is itself waiting for us to read its output.
  if (input.empty()) {
    ::close(infd);
    infd = -1;
  } else {
    ::fcntl(infd, F_SETFL, O_NONBLOCK);
  }
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0 || infd >= 0) {
    // poll() skips negative descriptors, which is why finished ones are set to -1.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {infd, POLLOUT, 0}};
    ::poll(fds, 3, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    if (infd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(infd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(infd);
        infd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Child::Child(const std::vector<std::string>& argv, const std::string& log_path,
             const std::map<std::string, std::optional<std::string>>& env) {
  const ExecArgs args(argv, make_env(env));
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // If the log cannot be opened, the child keeps the test's own output streams.
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    exec_child(args);
  }
  if (log >= 0) ::close(log);
  pid_ = pid;
}

// The source is left with -1, so its destructor does not stop the child that moved here.
Child::Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
  }
  return *this;
}
Child::~Child() { stop(); }

bool Child::running() {
  if (pid_ < 0) return false;
  int status = 0;
  // This also reaps a child that has ended. Its pid may then be reused, so it is forgotten to keep
  // stop() from signalling a stranger.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  // Allows about one second, 50 waits of 20 ms, for a clean exit before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

// A TCP socket bound to a port of 127.0.0.1 the system picks; sets `port`.
int bound_socket(int& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("no port on 127.0.0.1: ") + std::strerror(errno));
  }
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

int free_port() {
  int port = 0;
  ::close(bound_socket(port));
  return port;
}

int refused_port() {
  int port = 0;
  // Bound but never listening, so connections are refused, and staying bound keeps the port from
  // being given to another program.
  bound_socket(port);  // never closed
  return port;
}

// Finds the inode of a socket listening on the port in the kernel's tables, then looks for that
// inode among the process's open descriptors.
bool listens_on(int pid, int port) {
  // 127.0.0.1 itself, or every address (IPv4 as well, when IPv6 sockets
  // take both) of either family.
  char local[32], any4[32], any6[64];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::snprintf(any4, sizeof any4, "00000000:%04X", static_cast<unsigned>(port));
  std::snprintf(any6, sizeof any6, "00000000000000000000000000000000:%04X", static_cast<unsigned>(port));
  std::string inode;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream tcp(table);
    std::string line;
    std::getline(tcp, line);  // the header
    while (inode.empty() && std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
      fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
      // State 0A is LISTEN; without this test a mere connection using the port would match.
      if ((address == local || address == any4 || address == any6) && state == "0A") inode = node;
    }
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  // With the error code given, a process that is gone yields an empty listing and so false.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec).string() == socket) return true;
  }
  return false;
}

// Peak resident memory in kB, of this process when `pid` is 0; -1 when the status file has no such
// line or cannot be read.
long peak_kb(int pid) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace orvo::test
