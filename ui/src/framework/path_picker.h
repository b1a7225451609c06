#pragma once
// The program's picker of local paths: files, folders or both, several at
// once, modal to its window. It is opened and the call returns at once; the
// chosen paths arrive later through the one-shot reply, or nothing (the
// sender dropped) when the picker was cancelled or failed.
//
// In its save mode it asks for one new path instead: it opens in a folder
// with a proposed file name and answers the path typed or chosen there.
//
// Tests install a RecordedPathPickers and answer by hand.

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/oneshot.h"

class QWidget;

namespace orvo::ui {

struct PathPickerOptions {
  bool files = true;
  bool folders = false;
  bool multiple = true;
  bool operator==(const PathPickerOptions&) const = default;
};

using PickedPaths = std::vector<std::filesystem::path>;
using PathPickerReply = runtime::Receiver<PickedPaths>;
using SavePathReply = runtime::Receiver<std::filesystem::path>;

class PathPickerSource {
 public:
  virtual ~PathPickerSource() = default;
  virtual void show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) = 0;
  virtual void show_save(QWidget* window, std::filesystem::path folder, std::string name,
                         runtime::Sender<std::filesystem::path> answer) = 0;
};

// Opens the picker over `window` (may be null). UI thread.
PathPickerReply pick_paths(QWidget* window, PathPickerOptions options);
// Opens the save mode over `window` in `folder` with `name` proposed; an
// existing file may be chosen without a question. UI thread.
SavePathReply pick_save_path(QWidget* window, std::filesystem::path folder, std::string name);

// Installs `source` (not owned) for this thread; nullptr restores the
// program's dialog.
void set_path_pickers(PathPickerSource* source);

// Keeps every request with its answer for the test to give.
class RecordedPathPickers : public PathPickerSource {
 public:
  struct Shown {
    QWidget* window = nullptr;
    PathPickerOptions options;
    runtime::Sender<PickedPaths> answer;
  };
  struct Saving {
    QWidget* window = nullptr;
    std::filesystem::path folder;
    std::string name;
    runtime::Sender<std::filesystem::path> answer;
  };
  void show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) override;
  void show_save(QWidget* window, std::filesystem::path folder, std::string name,
                 runtime::Sender<std::filesystem::path> answer) override;
  std::vector<Shown> shown;
  std::vector<Saving> saves;
};

class ScopedRecordedPathPickers : public RecordedPathPickers {
 public:
  ScopedRecordedPathPickers() { set_path_pickers(this); }
  ~ScopedRecordedPathPickers() override { set_path_pickers(nullptr); }
};

}  // namespace orvo::ui
