// The test run's Ceph RADOS Gateway, as a CTest fixture.
//   orvo_rgw_fixture up FILE    starts a cluster and writes where it answers
//                               to FILE (support/rgw.h reads it)
//   orvo_rgw_fixture down FILE  stops it
// `up` leaves a keeper process behind that owns the daemons: it stops them
// when `down` asks, and also when the test runner that started it is gone
// (a run cut short never runs `down`); the daemons die with it even when
// it is killed.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/rgw.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::RgwCluster;

volatile std::sig_atomic_t g_stop = 0;

// Field 22 of /proc/<pid>/stat (the start time), "" for a process that is
// gone or a zombie: with the pid it names one process for good.
std::string start_stamp(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  rest >> field;  // state
  if (field == "Z" || field == "X") return {};
  for (int i = 4; i <= 22; ++i) rest >> field;
  return field;
}

std::vector<std::pair<std::string, std::string>> read_info(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(file);
  std::string name, value;
  while (in >> name >> value) out.emplace_back(name, value);
  return out;
}

int up(const fs::path& file) {
  fs::remove(file);
  const int runner = static_cast<int>(::getppid());
  const std::string runner_stamp = start_stamp(runner);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return 1;
  const pid_t keeper = ::fork();
  if (keeper < 0) return 1;
  if (keeper == 0) {
    ::close(report[0]);
    ::setsid();
    // Off the runner's pipes: it waits for them to close.
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int log = ::open((file.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null_in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(null_in);
    ::close(log);
    struct sigaction sa {};
    sa.sa_handler = [](int) { g_stop = 1; };
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
    std::string dir_text = (fs::temp_directory_path() / "orvo-rgw-XXXXXX").string();
    int rc = 0;
    if (::mkdtemp(dir_text.data()) == nullptr) {
      const std::string msg = "mkdtemp failed\n";
      [[maybe_unused]] auto n = ::write(report[1], msg.data(), msg.size());
      ::_exit(1);
    }
    const fs::path dir = dir_text;
    try {
      const auto t0 = std::chrono::steady_clock::now();
      auto cluster = RgwCluster::start(dir);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      cluster->write_info(file);
      {
        std::ofstream(file, std::ios::app) << "keeper " << ::getpid() << "\n";
      }
      std::ostringstream msg;
      msg << "ok RGW at " << cluster->endpoint << " in " << dir.string() << ", up in " << secs << " s; pids";
      for (int p : cluster->daemon_pids()) msg << " " << p;
      msg << "\n";
      const std::string text = msg.str();
      std::cout << text << std::flush;
      [[maybe_unused]] auto n = ::write(report[1], text.data(), text.size());
      ::close(report[1]);
      while (!g_stop && start_stamp(runner) == runner_stamp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::cout << (g_stop ? "asked to stop\n" : "the test runner is gone\n") << std::flush;
      cluster.reset();
      fs::remove(file);
      fs::remove_all(dir);
    } catch (const std::exception& e) {
      // The folder stays, with the daemons' logs to look at.
      const std::string text = std::string(e.what()) + "\n";
      std::cerr << text;
      [[maybe_unused]] auto n = ::write(report[1], text.data(), text.size());
      rc = 1;
    }
    std::cout.flush();
    ::_exit(rc);
  }
  ::close(report[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  if (answer.rfind("ok ", 0) == 0) {
    std::cout << answer.substr(3);
    return 0;
  }
  std::cerr << "RGW did not start: " << (answer.empty() ? "the keeper ended without a word\n" : answer);
  return 1;
}

int down(const fs::path& file) {
  const auto info = read_info(file);
  if (info.empty()) {
    std::cout << "no RGW to stop (" << file.string() << " is missing)\n";
    return 0;
  }
  int keeper = -1;
  std::vector<int> daemons;
  for (const auto& [name, value] : info) {
    if (name == "keeper") keeper = std::stoi(value);
    if (name == "daemon") daemons.push_back(std::stoi(value));
  }
  std::vector<std::string> stamps;
  for (int p : daemons) stamps.push_back(start_stamp(p));
  if (keeper > 0) ::kill(keeper, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keeper > 0 && !start_stamp(keeper).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int left = 0;
  for (std::size_t i = 0; i < daemons.size(); ++i) {
    if (!stamps[i].empty() && start_stamp(daemons[i]) == stamps[i]) {
      ::kill(daemons[i], SIGKILL);
      ++left;
    }
  }
  fs::remove(file);
  if (left > 0) {
    std::cerr << left << " daemon(s) outlived the keeper and were killed\n";
    return 1;
  }
  std::cout << "RGW stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvo_rgw_fixture up|down FILE\n";
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "up") return up(argv[2]);
  if (cmd == "down") return down(argv[2]);
  std::cerr << "unknown command " << cmd << "\n";
  return 2;
}
