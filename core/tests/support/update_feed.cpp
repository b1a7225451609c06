#include "support/update_feed.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/build_tree.h"
#include "support/test_env.h"

namespace orvo::test {

UpdateFeed::UpdateFeed() {
  const auto dir = fresh_dir("feed");
  root_ = dir / "root";
  std::filesystem::create_directories(root_);
  routes_ = dir / "routes.json";
  write_routes();
  const std::string log = (dir / "server.log").string();
  // Another program can take the port between free_port() and the bind: a
  // feed that exits at start is tried again on another port, and it is up
  // only once the listening socket is its own.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    child_ = Child({"python3", source_file("core/tests/support/update_feed.py"),
                    std::to_string(port_), root_.string(), routes_.string()},
                   log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child_.running()) {
      if (listens_on(child_.pid(), port_)) return;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("update feed did not answer; see " + log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  throw std::runtime_error("update feed exited at start; see " + log);
}

std::string UpdateFeed::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateFeed::route(const std::string& path, nlohmann::json answer) {
  table_[path] = std::move(answer);
  write_routes();
}

void UpdateFeed::clear_routes() {
  table_ = nlohmann::json::object();
  write_routes();
}

void UpdateFeed::write_routes() {
  // Whole or not at all: the server reads the table on every request.
  const auto tmp = routes_.string() + ".tmp";
  {
    std::ofstream(tmp) << table_.dump();
  }
  std::filesystem::rename(tmp, routes_);
}

}  // namespace orvo::test
