#pragma once
// Key rules every layer shares. An object key is "/"-separated without a
// leading "/"; a folder path ends with "/" and the root folder is "". An
// entry is its folder's path, its name, and "/" when it is a folder: so every
// key maps to exactly one (folder, name, flag) and back. Empty names are kept
// ("a//b" is the file "b" in the folder "a//", whose entry is "" in "a/"), so
// two distinct keys never meet in one row of the index.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::entry {

struct Split {
  std::string parent;
  std::string name;
};

// The entry a path names: a folder path loses its one trailing "/", then
// everything up to and including the last "/" is the parent and the rest the
// name. Absent for "" (the root has no entry).
std::optional<Split> split_path(std::string_view path);
// A file key's folder and name: split at the last "/".
Split split_file(std::string_view key);
std::string child_path(std::string_view folder, std::string_view name, bool is_dir);
// The folder holding the entry a path names; absent for "".
std::optional<std::string> parent_path(std::string_view path);
// The folder key of a key taken as a folder: "" stays the root, a key
// ending in "/" is one already ("a//" is the folder "" in "a/"), any other
// gets one "/". Names are kept as spelt, Unicode form included.
std::string folder_key(std::string_view key);
// The folder a name is made or looked for as: every trailing "/" dropped,
// then one added ("a//" is "a/", "" is "/").
std::string named_folder_key(std::string_view key);
// Exclusive upper bound of the key range of a folder and everything below it.
std::string prefix_end(std::string_view folder);
// The folder names from the root down to `folder` (a folder path): "a//b/"
// gives "a", "", "b".
std::vector<std::string> folder_segments(std::string_view folder);

}  // namespace orvo::entry
