// A window of the kit's self-painted widgets for the accessibility run
// (accessibility_xvfb.py drives it over the accessibility bus): a named text
// input, a 100,000-row list with its scrollbar whose rows select, activate
// and open a context menu, and an icon button. A status label tells what
// the last action did, so the script sees the effect of each.

#include <set>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "components/icon_widgets.h"
#include "framework/list_view.h"
#include "scrollbar/list_scrollbar.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"

namespace {

QString row_name(std::size_t ix) { return QStringLiteral("对象 %1.txt").arg(ix, 6, 10, QChar('0')); }

}  // namespace

int main(int argc, char** argv) {
  using namespace orvo;
  QApplication app(argc, argv);
  QApplication::setFont(QFont("WenQuanYi Micro Hei", 10));
  text_input::install_default_bindings();
  const auto t = theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE));

  QWidget window;
  window.setWindowTitle("orvo accessibility");
  auto* layout = new QVBoxLayout(&window);

  auto* status = new QLabel("就绪");
  status->setObjectName("status");

  auto input = text_input::TextInput::create({});
  input->placeholder = std::make_shared<const std::string>("输入名称");
  auto* name = new text_input::TextInputView(input);
  name->setAccessibleName("名称");
  layout->addWidget(name);

  auto state = std::make_shared<ui::ListState>(100000, 22);
  auto* list = new ui::ListView(state);
  list->setAccessibleName("对象列表");
  list->setFocusPolicy(Qt::StrongFocus);
  list->set_row_painter([](QPainter& p, std::size_t ix, const QRectF& r) {
    p.drawText(r.adjusted(6, 0, 0, 0), Qt::AlignVCenter, row_name(ix));
  });
  list->set_row_text(row_name);
  std::set<std::size_t> selected;
  std::optional<std::size_t> current;
  ui::ListView::RowAccess access;
  access.selected = [&](std::size_t ix) { return selected.contains(ix); };
  access.current = [&] { return current; };
  access.select = [&](std::size_t ix) {
    selected = {ix};
    current = ix;
    status->setText("已选中 " + row_name(ix));
    list->update();
    list->announce_selection(ix);
    list->announce_current_row();
  };
  access.activate = [&](std::size_t ix) { status->setText("已打开 " + row_name(ix)); };
  access.show_menu = [&](std::size_t ix, QPoint pos) {
    auto* menu = new QMenu(list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("打开");
    menu->addAction("删除");
    status->setText("菜单 " + row_name(ix));
    menu->popup(list->mapToGlobal(pos));
  };
  list->set_row_access(access);
  layout->addWidget(
      scrollbar::list_with_scrollbar(list, std::make_shared<scrollbar::ListScrollbarState>(), t.faint_foreground), 1);

  components::IconButton refresh;
  refresh.id = "refresh";
  refresh.icon = components::Icon::RotateCw;
  refresh.color = t.foreground;
  refresh.hover_color = t.foreground;
  refresh.tooltip = components::TooltipSpec{"刷新", t.background, t.foreground, t.border, t.background};
  refresh.on_click = [&](QMouseEvent&) { status->setText("已刷新"); };
  layout->addWidget(std::move(refresh).render());
  layout->addWidget(status);

  window.resize(480, 520);
  window.show();
  return QApplication::exec();
}
