#pragma once
// One temporary folder per benchmark process, made on first use and removed
// with everything in it when the process exits normally.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace orvo::bench {

class TempRoot {
 public:
  static const std::filesystem::path& get() {
    static TempRoot root;
    return root.dir_;
  }
  // A new empty folder under the root.
  static std::filesystem::path fresh(const std::string& name) {
    static int n = 0;
    auto dir = get() / (name + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    return dir;
  }

 private:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

}  // namespace orvo::bench
