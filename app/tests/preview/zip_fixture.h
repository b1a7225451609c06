#pragma once
// Zip files for the office tests, written by Python's zipfile (an
// independent writer), and the byte patches that make the damaged ones.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/test_env.h"

namespace orvo::test {

struct ZipPart {
  std::string name;
  std::string data;
  bool deflate = true;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `zeros_part`, when named, is an entry of `zeros` zero bytes streamed in;
// at most 2 GiB - 1, the most a zip without ZIP64 records describes.
// `work` is a folder to write in (a fresh one of the test's when empty).
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipPart>& parts, std::size_t comment = 0,
                                          const std::string& zeros_part = {}, std::uint64_t zeros = 0,
                                          const std::filesystem::path& work = {}) {
  const auto dir = work.empty() ? fresh_dir("zip") : work;
  std::string script =
      "import sys, zipfile\n"
      "out, comment, zname, zcount = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])\n"
      "with zipfile.ZipFile(out, 'w') as z:\n"
      "    for i in range(5, len(sys.argv), 3):\n"
      "        method = zipfile.ZIP_DEFLATED if sys.argv[i + 2] == '1' else zipfile.ZIP_STORED\n"
      "        z.write(sys.argv[i + 1], arcname=sys.argv[i], compress_type=method)\n"
      "    if zname:\n"
      "        info = zipfile.ZipInfo(zname)\n"
      "        info.compress_type = zipfile.ZIP_DEFLATED\n"
      "        with z.open(info, 'w') as f:\n"
      "            block = bytes(1 << 24)\n"
      "            while zcount > 0:\n"
      "                f.write(block[:zcount])\n"
      "                zcount -= len(block)\n"
      "    z.comment = b'c' * comment\n";
  std::vector<std::string> argv{"python3", "-c", script, (dir / "out.zip").string(), std::to_string(comment), zeros_part,
                                std::to_string(zeros)};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto file = dir / ("part" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << parts[i].data;
    argv.insert(argv.end(), {parts[i].name, file.string(), parts[i].deflate ? "1" : "0"});
  }
  const auto r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_bytes(dir / "out.zip");
}

inline std::size_t find_sig(const std::vector<std::uint8_t>& b, std::uint8_t third, std::uint8_t fourth) {
  for (std::size_t i = b.size() - 4;; --i) {
    if (b[i] == 0x50 && b[i + 1] == 0x4B && b[i + 2] == third && b[i + 3] == fourth) return i;
    if (i == 0) break;
  }
  ADD_FAILURE() << "signature not found";
  return 0;
}

inline void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}

}  // namespace orvo::test
