#pragma once
// The painted pieces of a connection's page: a list row, a file-type row, a
// legend item and a chart column, each one widget where a box of labels
// would be four to eight. A page holds a few dozen of them, and every widget
// costs its share of each rebuild (creation, polish, show, layout, paint,
// deletion). Each lays out its texts where the box layout it replaces put
// them (the same fonts, sizes and stretch sharing) and reads them back
// through texts(), in the order the user reads them; assistive tools get
// them as the piece's description.

#include <cstdint>
#include <string>
#include <vector>

#include <QFont>
#include <QRect>

#include "dashboard/elements.h"
#include "dashboard/model.h"
#include "file_icon/kind.h"
#include "file_icon/palette.h"

namespace orvo::dashboard {

// A line of text as the label it replaces drew it.
struct PaintedText {
  std::string text;
  float size = 12;  // px, already zoomed
  theme::Hsla colour;
  int weight = 400;
  bool mono = false;
};

// What every painted piece offers its readers.
class Painted : public Box {
  Q_OBJECT
 public:
  using Box::Box;
  // The texts shown, in reading order.
  virtual std::vector<std::string> texts() const = 0;

 protected:
  // The widget's font at the text's face, size and weight.
  QFont font_of(const PaintedText& t) const;
  // Says the shown texts to assistive tools.
  void describe();
};

// A row of one of the three lists, 28 px high with a hover fill: the file
// icon, then the name and the folder sharing the room three to two, each
// shortened in the middle when it must be (its full text is then its
// tooltip), then the detail and the value. Elsewhere the row's own tooltip,
// when it has one.
class ListRowView : public Painted {
  Q_OBJECT
 public:
  ListRowView(const QString& id, const workspace_model::Workspace& w, const RowName& name, const ListRow& row);

  std::vector<std::string> texts() const override;
  // Whether the name, the folder is shortened at the current width.
  bool name_shortened() const { return laid().name_short; }
  bool folder_shortened() const { return laid().folder_short; }
  // Where the name and the folder are drawn.
  QRect name_rect() const { return laid().name; }
  QRect folder_rect() const { return laid().folder; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Laid {
    int width = -1;
    QRect icon, name, folder, detail, value;
    bool name_short = false, folder_short = false;
  };
  struct Hints {
    bool made = false;
    int icon = 0, gap = 0;
    float name = 0, folder = 0;  // natural widths
    int name_line = 0, folder_line = 0;
    int detail = 0, value = 0;
  };
  const Hints& hints() const;
  const Laid& laid() const;

  file_icon::IconKind kind_;
  file_icon::Variant variant_;
  float icon_size_;
  float gap_;
  PaintedText name_, folder_, detail_, value_;
  mutable Hints hints_;
  mutable Laid laid_;
};

// A line of the file-type panel: the colour dot, the extension taking the
// room left, the value right-aligned in at least 64 px, and the share.
class TypeRowView : public Painted {
  Q_OBJECT
 public:
  TypeRowView(const QString& id, float z, theme::Hsla dot, PaintedText label, PaintedText value, PaintedText share);

  std::vector<std::string> texts() const override { return {label_.text, value_.text, share_.text}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_width() const;
  float z_;
  theme::Hsla dot_;
  PaintedText label_, value_, share_;
};

// An item of the monthly chart's legend: a 6 px dot and the type's name.
class LegendItemView : public Painted {
  Q_OBJECT
 public:
  LegendItemView(float z, theme::Hsla dot, PaintedText label);

  std::vector<std::string> texts() const override { return {label_.text}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float z_;
  theme::Hsla dot_;
  PaintedText label_;
};

// A chart column "{name}:{i}" (hover group "{name}-{i}"): the 96 px bar area
// with its pieces stacked from the bottom 1 px apart, over the label; the
// value sits just above the bars and shows only while the pointer is over
// the column, which also shows the column's tooltip.
class ChartColumn : public Painted {
  Q_OBJECT
 public:
  struct Piece {
    float height = 0;  // px
    theme::Hsla colour;
  };
  ChartColumn(const workspace_model::Workspace& w, const char* name, std::size_t i, float gap, std::vector<Piece> pieces,
              float radius, PaintedText label, PaintedText value, const std::string& tooltip, int bars_height);

  // The label, then the value while it shows.
  std::vector<std::string> texts() const override;
  const std::string& label() const { return label_.text; }
  const std::string& value() const { return value_.text; }
  bool value_shown() const { return value_shown_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int area_height() const;
  int gap_;
  float z_;
  std::vector<Piece> pieces_;
  float radius_;
  PaintedText label_, value_;
  int bars_height_;
  bool value_shown_ = false;
};

}  // namespace orvo::dashboard
