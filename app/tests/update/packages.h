#pragma once
// Test packages made at test time by Python's zipfile and tarfile, and the
// trees they leave behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/build_tree.h"
#include "support/process.h"

namespace orvo::test {

// Writes the package each recipe describes (see make_package.py), all in
// one start of Python.
inline void make_packages(const std::vector<std::pair<nlohmann::json, std::filesystem::path>>& jobs) {
  if (jobs.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [recipe, out] : jobs) list.push_back({recipe, out.string()});
  const auto jobs_file = jobs.front().second.string() + ".jobs.json";
  std::ofstream(jobs_file) << list.dump();
  const RunResult r = run({"python3", source_file("app/tests/update/make_package.py"), jobs_file});
  std::filesystem::remove(jobs_file);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

inline void make_package(const nlohmann::json& recipe, const std::filesystem::path& out) {
  make_packages({{recipe, out}});
}

// Everything below `dir`, relative, sorted: folders end in "/", files carry
// their size ("a/b.txt=5").
inline std::vector<std::string> tree_of(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      out.push_back(rel + "@");
    } else if (e.is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel + "=" + std::to_string(e.file_size()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Paths under `root` that are neither inside one of `allowed` nor one of its
// ancestors: what an archive must never create.
inline std::vector<std::string> stray_paths(const std::filesystem::path& root,
                                            const std::vector<std::filesystem::path>& allowed) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    bool ok = false;
    for (const auto& a : allowed) {
      const auto rel = e.path().lexically_relative(a);
      const auto back = a.lexically_relative(e.path());
      ok = ok || (!rel.empty() && *rel.begin() != "..") || (!back.empty() && *back.begin() != "..");
    }
    if (!ok) out.push_back(e.path().string());
  }
  return out;
}

}  // namespace orvo::test
