/*
 * Shows the auto-download log and the warning log in one dialog, each as a read-only list over its
 * own string model. The tab bar only switches which list is visible. SetData copies the settings
 * and fills both lists from freshly made log objects; each Fill method rebuilds one list and sizes
 * it to its longest row. Clearing asks first, empties the list at once and hands the file work to
 * the shared data writer, whose done callback refills the list from the file if the dialog still
 * exists. Export opens the text export dialog modally on the current tab's log.
 */
#include "download/ui/logdlg.h"

#include "common/datawriter.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "download/autodllog.h"
#include "download/savedata.h"
#include "download/ui/logtotext.h"
#include "monitor/alarmlog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QTabBar>
#include <QVBoxLayout>

namespace qz {
namespace {

// Both tab lists are made here so they behave alike; NoEditTriggers keeps them read-only.
QListView *MakeList(QWidget *parent, QStringListModel *model) {
  auto *list = new QListView(parent);
  list->setModel(model);
  list->setUniformItemSizes(true);  // 3000 rows lay out at once
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return list;
}

}  // namespace

// Both lists sit in one layout and ShowTab keeps one of them visible, so switching tabs only
// toggles visibility; the closing ShowTab(0) hides the warning list at the start.
CLogDlg::CLogDlg(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kLogDlgTitle));
  auto *layout = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  tabs_->addTab(LoadResString(StrId::kAutoDlLogTab));
  tabs_->addTab(LoadResString(StrId::kAlarmLogTab));
  layout->addWidget(tabs_);
  autoDlRows_ = new QStringListModel(this);
  warningRows_ = new QStringListModel(this);
  autoDlList_ = MakeList(this, autoDlRows_);
  warningList_ = MakeList(this, warningRows_);
  layout->addWidget(autoDlList_, 1);
  layout->addWidget(warningList_, 1);
  auto *buttons = new QHBoxLayout;
  auto *ok = new QPushButton(LoadResString(StrId::kLogDlgOk), this);
  auto *exportButton = new QPushButton(LoadResString(StrId::kLogDlgExport), this);
  auto *clear = new QPushButton(LoadResString(StrId::kLogDlgClear), this);
  auto *help = new QPushButton(LoadResString(StrId::kLogDlgHelp), this);
  buttons->addWidget(exportButton);
  buttons->addWidget(clear);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  resize(640, 420);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) { ShowTab(tab); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(exportButton, &QPushButton::clicked, this, &CLogDlg::OnExport);
  connect(clear, &QPushButton::clicked, this, &CLogDlg::OnClear);
  connect(help, &QPushButton::clicked, this, &CLogDlg::OnHelp);
  ShowTab(0);
}

// The warning list is filled before the auto-download list, and SelectTab(0) then shows the
// auto-download tab whichever tab was current.
void CLogDlg::SetData(const std::vector<UnitTreeItem> &items, const PrmNetConfig &config) {
  items_ = items;
  config_ = config;
  FillWarnings();
  FillAutoDl();
  SelectTab(0);
}

// ShowTab is called directly because setCurrentIndex emits currentChanged only when the index
// changes, as with SelectTab(0) on a bar already at 0.
void CLogDlg::SelectTab(int tab) {
  tabs_->setCurrentIndex(tab);
  ShowTab(tab);
}

void CLogDlg::ShowTab(int tab) {
  // A tab other than 0 or 1 hides both lists.
  autoDlList_->setVisible(tab == 0);
  warningList_->setVisible(tab == 1);
}

int CLogDlg::RowCount(int tab) const {
  return (tab == 0 ? autoDlRows_ : warningRows_)->rowCount();
}

void CLogDlg::FillAutoDl() {
  AutoDlLog log;
  log.SetConfig(config_);
  QStringList rows;
  rows.reserve(static_cast<int>(log.Size()));
  int longest = 0;
  // longest keeps the row with the most characters, so rows of 30, 45 and 40 characters leave it
  // at 1; only that row is measured in pixels.
  for (std::size_t i = 0; i < log.Size(); ++i) {
    rows << log.FormatRecord(log.RecordAt(i), 0, 0);
    if (rows.back().size() > rows[longest].size()) longest = rows.size() - 1;
  }
  autoDlRows_->setStringList(rows);
  // The display width of the longest row, plus room for the margins.
  if (!rows.isEmpty()) {
    // Capped at 900 px: a 500 px row gives 540, a 1000 px row gives 900.
    autoDlList_->setMinimumWidth(
        std::min(900, QFontMetrics(autoDlList_->font()).horizontalAdvance(rows[longest]) + 40));
  }
}

void CLogDlg::FillWarnings() {
  AlarmLog log;
  log.SetConfig(config_);
  log.Load();
  QStringList rows;
  rows.reserve(static_cast<int>(log.Size()));
  int longest = 0;
  for (std::size_t i = 0; i < log.Size(); ++i) {
    rows << log.FormatRecord(log.RecordAt(i), 0, 0);
    if (rows.back().size() > rows[longest].size()) longest = rows.size() - 1;
  }
  warningRows_->setStringList(rows);
  if (!rows.isEmpty()) {
    // Measured like the auto-download list but with 20 px of margin, also capped at 900 px.
    warningList_->setMinimumWidth(
        std::min(900, QFontMetrics(warningList_->font()).horizontalAdvance(rows[longest]) + 20));
  }
}

void CLogDlg::OnClear() {
  const int tab = tabs_->currentIndex();
  const QString text = LoadResString(StrId::kConfirmClearLog) + QStringLiteral("\n\n(") +
                       LoadResString(tab == 0 ? StrId::kAutoDlLogName : StrId::kAlarmLogName) +
                       QStringLiteral(")");
  // The default answer is No, so only an explicit Yes goes on.
  if (ShowMessageBox(text, MsgButtons::kYesNo, MsgIcon::kQuestion, MsgResult::kNo) !=
      MsgResult::kYes)
    return;
  // The log is emptied by the data-folder writer, in order with the other writes of the data
  // folder (a warning step under way puts its records in after it); the list is filled again
  // from the file once that write has ended.
  const QString path = tab == 0 ? AutoDlLog::DefaultPath() : AlarmLog::DefaultPath();
  (tab == 0 ? autoDlRows_ : warningRows_)->setStringList({});
  // The write ends later, perhaps after the dialog is gone; the guarded pointer is then null and
  // done skips the refill but still reports a failed save. tab is captured now, so the refill
  // matches the log that was cleared even if the user switches tabs meanwhile.
  const QPointer<CLogDlg> self(this);
  DataWrite clear;
  clear.path = path;
  clear.patienceMs = DataSavePatienceMs(config_);
  clear.run = [path] {
    RingLog log(path);
    // A log that is there but cannot be read is not saved over (RingLog keeps that rule).
    log.Load();
    log.Clear();
    return log.Save();
  };
  clear.done = [self, tab, path](bool cleared) {
    if (!cleared) ReportSaveFailure(path);
    if (!self) return;
    if (tab == 0) {
      self->FillAutoDl();
    } else {
      self->FillWarnings();
    }
  };
  GetDataWriter().Submit(std::move(clear));
}

void CLogDlg::OnExport() {
  CLogToText dialog(this, tabs_->currentIndex(), config_, LoadResString(StrId::kAutoDlLogName),
                    LoadResString(StrId::kAlarmLogName));
  // Modal: the log dialog waits here, and the current tab chooses the log that is preselected.
  dialog.exec();
}

void CLogDlg::OnHelp() {
  if (!OpenDocument(ProgramFolderPath(LoadResString(StrId::kHelpFile))))
    ShowMessageBox(StrId::kHelpMissing);
}

void CLogDlg::keyPressEvent(QKeyEvent *e) {
  // Escape on the warning tab is swallowed so QDialog never sees it and does not close; on the
  // auto-download tab it closes the dialog as usual.
  if (e->key() == Qt::Key_Escape && tabs_->currentIndex() == 1) return;
  QDialog::keyPressEvent(e);
}

}  // namespace qz
