#pragma once
// The file-type icon as a widget, for widget trees (the preview header, the
// dashboard's lists, the transfer rows). Painted rows and list delegates
// call `paint` directly.

#include <QWidget>

#include "file_icon/kind.h"
#include "file_icon/palette.h"
#include "theme/color.h"

namespace orvo::file_icon {

// A fixed box of size × size logical pixels (rounded up to whole pixels for
// the layout) that neither grows nor shrinks.
class FileIcon final : public QWidget {
 public:
  FileIcon(IconKind kind, float size, Variant variant, QWidget* parent = nullptr);

  IconKind kind() const { return kind_; }
  Variant variant() const { return variant_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconKind kind_;
  float size_;
  Variant variant_;
};

// `size` is already multiplied by the UI scale; `surface` is the colour the
// icon sits on and only chooses the palette variant.
FileIcon* icon(IconKind kind, float size, theme::Hsla surface);

}  // namespace orvo::file_icon
