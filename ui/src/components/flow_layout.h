#pragma once
// A row that wraps: items keep their size hint and move to the next line
// when the width runs out.

#include <QLayout>
#include <QList>

namespace orvo::components {

class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int hgap, int vgap);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return items_.value(i); }
  QLayoutItem* takeAt(int i) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool place) const;
  QList<QLayoutItem*> items_;
  int hgap_;
  int vgap_;
};

}  // namespace orvo::components
