#pragma once
// What a drag of the browser's entries carries, and the local files of a
// system drop: what the controller decides a drop from.

#include <QMimeData>
#include <memory>
#include <string>
#include <vector>

#include "browser/model.h"

namespace orvo::browser {

class Browser;

inline constexpr char kEntriesMimeType[] = "application/x-orvo-browser-entries";

// A drag of this browser's entries. The entries travel as the shared list
// itself; the source keeps a drop from landing in another browser.
class EntriesMime : public QMimeData {
  Q_OBJECT
 public:
  EntriesMime(const Browser* source, std::shared_ptr<const std::vector<Entry>> entries);
  const Browser* source() const { return source_; }
  const std::shared_ptr<const std::vector<Entry>>& entries() const { return entries_; }

 private:
  const Browser* source_;
  std::shared_ptr<const std::vector<Entry>> entries_;
};

// The local paths of a system drop: file URLs only, in their order.
std::vector<std::string> local_paths(const QMimeData& mime);

}  // namespace orvo::browser
