/*
 * Lets the user check which units of one group the monitor shows. SetData copies the unit tree,
 * configuration and group, then fills the list: entries come from BuildSelectionEntries, and their
 * checks from the group's saved selection file when one exists, otherwise from the default rule.
 * List items are made in entry order, so Entries reads the check marks back by index; OK commits
 * them and closes the dialog only when the commit reports saved, and Select All checks every item.
 */
#include "monitor/ui/selformonitoringgraph.h"

#include "common/resstring.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz {
namespace {

// The list's images: any remote unit, QZ-852, QZ-857.
QIcon UnitIcon(int image) {
  // Draws the icon at run time: an image outside 0 to 2 takes the first colour, and image 1 or 2
  // adds image + 1 white bars, at x = 5 and 7.5 for image 1.
  static const QColor kColors[] = {QColor(0x40, 0x80, 0xC0), QColor(0xE0, 0xA0, 0x20),
                                   QColor(0x30, 0xA0, 0x60)};
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  p.setBrush(kColors[image >= 0 && image < 3 ? image : 0]);
  // Half-pixel coordinates put the 1-pixel pen on pixel centres so the edges stay sharp.
  p.drawRoundedRect(QRectF(2.5, 3.5, 11, 9), 2, 2);
  if (image > 0) {
    p.setPen(QPen(Qt::white, 1.5));
    for (int k = 0; k <= image; ++k) p.drawLine(QPointF(5 + 2.5 * k, 6), QPointF(5 + 2.5 * k, 10));
  }
  return QIcon(pixmap);
}

}  // namespace

SelForMonitoringGraph::SelForMonitoringGraph(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kSelMonitorCaption));
  auto *layout = new QVBoxLayout(this);
  auto *prompt = new QLabel(LoadResString(StrId::kSelMonitorPrompt), this);
  layout->addWidget(prompt);

  auto *groupRow = new QHBoxLayout;
  groupRow->addWidget(new QLabel(LoadResString(StrId::kSelMonitorGroupLabel), this));
  groupName_ = new QLabel(this);
  groupName_->setObjectName(QStringLiteral("groupName"));
  groupRow->addWidget(groupName_, 1);
  layout->addLayout(groupRow);

  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setColumnCount(1);
  tree_->setIconSize(QSize(16, 16));
  tree_->setMinimumSize(220, 260);
  layout->addWidget(tree_, 1);

  auto *buttons = new QHBoxLayout;
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(LoadResString(StrId::kMonitorCancel), this);
  selectAll_ = new QPushButton(LoadResString(StrId::kSelMonitorSelectAll), this);
  help_ = new QPushButton(LoadResString(StrId::kMonitorHelp), this);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(selectAll_);
  buttons->addWidget(help_);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &SelForMonitoringGraph::OnOK);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(selectAll_, &QPushButton::clicked, this, &SelForMonitoringGraph::OnSelectAll);
  connect(help_, &QPushButton::clicked, this, [this] { emit HelpRequested(kHelpContext); });
}

void SelForMonitoringGraph::SetData(const std::vector<UnitTreeItem> &tree,
                                    const PrmNetConfig &config, const GroupId &groupId) {
  units_ = tree;
  config_ = config;
  groupId_ = groupId;
  Fill();
}

void SelForMonitoringGraph::Fill() {
  // Repainting is held off while the list is rebuilt, then turned back on at the end.
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  QString groupName;
  // Also returns the group's name through groupName for the label.
  entries_ = BuildSelectionEntries(units_, groupId_, groupName);
  groupName_->setText(groupName);
  // With no saved file the default rule checks the entries; with one, the saved selection decides.
  if (MonitorSelectionExists(groupId_)) {
    std::vector<MonitorSelection> saved;
    // An unreadable file checks nothing.
    if (MonitorSelectionFile(groupId_).Load(saved)) CheckSavedSelection(entries_, saved);
  } else {
    CheckDefaultSelection(entries_);
  }
  for (const SelUnitEntry &e : entries_) {
    // Items are appended in entries_ order; Entries relies on this to match item i to entry i.
    auto *item = new QTreeWidgetItem(tree_, QStringList{e.label});
    item->setIcon(0, UnitIcon(e.image));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, e.checked ? Qt::Checked : Qt::Unchecked);
  }
  tree_->setUpdatesEnabled(true);
}

std::vector<SelUnitEntry> SelForMonitoringGraph::Entries() const {
  std::vector<SelUnitEntry> entries = entries_;
  // Bounded by both counts; entries without an item keep the check Fill gave them.
  for (int i = 0; i < tree_->topLevelItemCount() && i < static_cast<int>(entries.size()); ++i)
    entries[static_cast<std::size_t>(i)].checked =
        tree_->topLevelItem(i)->checkState(0) == Qt::Checked;
  return entries;
}

void SelForMonitoringGraph::OnSelectAll() {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    tree_->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void SelForMonitoringGraph::OnOK() {
  // When the commit reports anything other than saved, the dialog stays open with the user's
  // checks.
  if (CommitSelection(units_, groupId_, Entries()) == SelCommitResult::kSaved) accept();
}

}  // namespace qz
