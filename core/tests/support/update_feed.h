#pragma once
// A release feed on loopback for the updater's tests: a folder served by a
// small Python server, with a table of special answers per path.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace orvo::test {

class UpdateFeed {
 public:
  UpdateFeed();
  int port() const { return port_; }
  // Files placed here are served at "/<relative path>".
  const std::filesystem::path& root() const { return root_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // Sets the answer for a path: {"status": 500}, {"redirect": "<address>"},
  // {"stall": seconds}, {"size": bytes}, {"status": 200, "body": "..."}.
  // A file of root() with faults: {"file": "<relative path>"} and any of
  // "status": n; "length": "none" (no Content-Length, the connection closes
  // after the body) or a text sent as it stands; "extra": n bytes appended,
  // "cut": n bytes dropped from the end; "stall_after": bytes, then a pause
  // of "stall" seconds and the connection closes; "pace": seconds between
  // 4,096-byte writes.
  void route(const std::string& path, nlohmann::json answer);
  void clear_routes();

 private:
  void write_routes();
  int port_ = 0;
  std::filesystem::path root_;
  std::filesystem::path routes_;
  nlohmann::json table_ = nlohmann::json::object();
  Child child_;
};

}  // namespace orvo::test
