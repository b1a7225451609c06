#pragma once
// A stand-in `xdg-open` first on PATH, for as long as it lives, that
// records the arguments of its last start, a line each.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace orvo::test {

struct RecordingOpener {
  std::filesystem::path dir = fresh_dir("bin");
  std::filesystem::path log = dir / "args";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  RecordingOpener() {
    {
      std::ofstream script(dir / "xdg-open");
      script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << ".tmp'\n"
             << "mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~RecordingOpener() { setenv("PATH", old_path.c_str(), 1); }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // What the last start was given, once it has written it, and forgets it;
  // "" when no start came within `wait`.
  std::string taken(std::chrono::milliseconds wait = std::chrono::seconds(4)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    std::filesystem::remove(log);
    return got.str();
  }
};

}  // namespace orvo::test
