/*
 * Shows a read-only dialog listing the remote units that have automatic download on, each with the
 * group above it and its next download time; SetData copies the items and the settings, then Fill
 * rebuilds the rows from those copies.
 */
#include "download/ui/autodlschedule.h"

#include "common/datetext.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "download/autodlrun.h"
#include "model/netquery.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz {

CAutoDlSchedule::CAutoDlSchedule(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kScheduleTitle));
  auto *layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setHeaderLabels({LoadResString(StrId::kUnitColumn), LoadResString(StrId::kGroupColumn),
                          LoadResString(StrId::kNextDownloadTimeColumn)});
  list_->setColumnWidth(0, 80);
  list_->setColumnWidth(1, 80);
  list_->setColumnWidth(2, 170);
  layout->addWidget(list_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *ok = new QPushButton(LoadResString(StrId::kScheduleOk), this);
  auto *help = new QPushButton(LoadResString(StrId::kScheduleHelp), this);
  buttons->addWidget(ok);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, &CAutoDlSchedule::OnHelp);
  resize(370, 300);
}

void CAutoDlSchedule::SetData(const std::vector<UnitTreeItem> &items, const PrmNetConfig &config) {
  items_ = items;
  config_ = config;
  Fill();
}

void CAutoDlSchedule::Fill() {
  // Clears first, so a second SetData replaces the rows instead of adding to them.
  list_->clear();
  const QString format = GetDateTimeFormatOrDefault(config_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const UnitTreeItem &item = items_[i];
    // Skips units whose kind is not a remote model code, and units whose autoDownload is anything
    // other than exactly 1.
    if (!IsRemoteModelCode(item.kind) || item.autoDownload != 1) continue;
    // A negative index means no group above the unit, which leaves the group column empty.
    const int group = GroupItemAbove(items_, static_cast<int>(i));
    auto *row = new QTreeWidgetItem(list_);
    row->setText(0, item.name);
    row->setText(1, group >= 0 ? items_[group].name : QString());
    row->setText(2, FormatDateTemplate(item.nextAutoDownload, format));
  }
}

void CAutoDlSchedule::OnHelp() {
  // When the help document cannot be opened, a message box says it is missing.
  if (!OpenDocument(ProgramFolderPath(LoadResString(StrId::kHelpFile))))
    ShowMessageBox(StrId::kHelpMissing);
}

}  // namespace qz
