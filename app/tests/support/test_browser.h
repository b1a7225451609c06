#pragma once
// A browser as the workspace and the change feed see it: a namespace and a
// shown folder set by the test, with its reloads and dropped cache entries
// counted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changes/followed_browser.h"
#include "workspace_model/neighbours.h"

namespace orvo::test {

struct TestBrowser : workspace_model::BrowserPane, changes::FollowedBrowser {
  std::optional<std::int64_t> ns;
  std::string folder;
  int reloads = 0;
  std::vector<std::string> forgotten;

  TestBrowser(std::optional<std::int64_t> n, std::string f) : ns(n), folder(std::move(f)) {}
  void focus() override {}
  void reveal(const std::string&) override {}
  FollowedBrowser* followed() override { return this; }
  std::optional<std::int64_t> namespace_id() const override { return ns; }
  std::string current_folder() const override { return folder; }
  void forget_cached_folder(const std::string& f) override { forgotten.push_back(f); }
  void reload_listing() override { ++reloads; }
};

}  // namespace orvo::test
