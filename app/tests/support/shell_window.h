#pragma once
// The real-window fixture of the desktop's views: saved connections to moto
// buckets (keys in the Secret Service), the state file read back, and
// screens saved as PNG under build/ui-screens/<view>/ for a person to look at.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QWidget>

#include "paths/paths.h"
#include "profiles/profile.h"
#include "profiles/profiles.h"
#include "state/state.h"
#include "support/s3_server.h"
#include "support/build_tree.h"

namespace orvo::test {

// `n` connections, each to a fresh moto bucket, saved to profiles.json.
inline profiles::ProfileList save_moto_profiles(int n, const std::string& prefix = "conn") {
  const auto& s3 = moto();
  profiles::ProfileList list;
  for (int i = 0; i < n; ++i) {
    profiles::Profile p;
    p.name = prefix + "-" + std::to_string(i + 1);
    p.endpoint = s3.endpoint;
    p.region = s3.region;
    p.bucket = fresh_bucket(s3);
    p.access_key_id = s3.access_key;
    p.secret_access_key = s3.secret_key;
    list.push_back(p);
  }
  auto saved = profiles::save_profiles(list);
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().full());
  return list;
}

inline state::State read_state_file() {
  std::ifstream in(paths::config_file(state::kFileName));
  std::stringstream text;
  text << in.rdbuf();
  auto s = state::from_json(text.str());
  EXPECT_TRUE(s.has_value()) << text.str();
  return s ? *s : state::State{};
}

inline void save_screen(QWidget* widget, const std::string& view, const std::string& name) {
  const auto dir = orvo::test::binary_dir() / "ui-screens" / view;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(widget->grab().save(QString::fromStdString((dir / (name + ".png")).string())));
}

}  // namespace orvo::test
