#pragma once
// The program's picker of local paths: files, folders or both, several at
// once, modal to its window. It is opened and the call returns at once; the
// chosen paths arrive later through the one-shot reply, or nothing (the
// sender dropped) when the picker was cancelled or failed.
//
// Tests install a RecordedPathPickers and answer by hand.

#include <filesystem>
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

class PathPickerSource {
 public:
  virtual ~PathPickerSource() = default;
  virtual void show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) = 0;
};

// Opens the picker over `window` (may be null). UI thread.
PathPickerReply pick_paths(QWidget* window, PathPickerOptions options);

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
  void show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) override;
  std::vector<Shown> shown;
};

class ScopedRecordedPathPickers : public RecordedPathPickers {
 public:
  ScopedRecordedPathPickers() { set_path_pickers(this); }
  ~ScopedRecordedPathPickers() override { set_path_pickers(nullptr); }
};

}  // namespace orvo::ui
