/*
 * Downloads, through the base unit, the data of each selected remote unit listed as a row, and
 * saves each file with the data-folder writer. Run is a coroutine in run_: it confirms the target
 * files, takes CommBusy, selects the base unit and queues every row in pending_. Its loop then
 * starts one entry at a time with StartEntry and polls the progress of active_ entries. It calls
 * FinishUnitDownload once OnJobEnded has flagged the end of the current job. Saves run beside the
 * loop: SaveEnded updates the row and savesUnderWay_, and EndRun frees the base unit, waits for
 * that count to reach zero, then reports. OnStop only sets the radio cancel flag, which the loop
 * reads.
 */
#include "download/ui/datadownload.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/modelcode.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/task.h"
#include "common/ui/choosers.h"
#include "common/ui/window_services.h"
#include "common/wait.h"
#include "download/filenames.h"
#include "download/halfmode.h"
#include "download/integcsv.h"
#include "download/manualdl.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "download/ui/detailsettings.h"
#include "download/viewer.h"
#include "protocol/recordheader.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz {
namespace {

// A row's share of the overall bar is 10 when it starts, received percent plus 10 while it
// transfers, 110 once finished, and kRowSteps when its start fails.
constexpr int kRowSteps = 120;
// List columns: 0 unit, 1 group, 2 result, 3 file.
constexpr int kColResult = 2;
constexpr int kColFile = 3;
// How often the end of a run looks whether its files are saved.
constexpr std::uint32_t kSaveLookMs = 100;

}  // namespace

CDataDownload::CDataDownload(const PrmNetConfig &config, const std::vector<UnitTreeItem> &items,
                             const std::vector<std::int32_t> &selected, QWidget *parent)
    : CDownloadDialogBase(parent), run_(std::make_unique<TaskSlot>()) {
  // The controls must exist before SetData, because FillRows writes to the list and the bar.
  BuildControls();
  SetData(config, items, selected);
}

CDataDownload::~CDataDownload() {
  // Only reached while running when the owner goes away under a running run; the session's
  // job record cancels and joins its worker on destruction.
  run_->Cancel();
  // running_ is set right after CommBusy is taken, so the guard is given back only when this
  // dialog holds it.
  if (running_) SetCommBusy(false);
}

void CDataDownload::BuildControls() {
  setWindowTitle(LoadResString(StrId::kRadioDlTitle));
  auto *layout = new QVBoxLayout(this);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("list1069"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setHeaderLabels(
      {LoadResString(StrId::kDownloadUnitColumn), LoadResString(StrId::kDownloadGroupColumn),
       LoadResString(StrId::kDownloadResultColumn), LoadResString(StrId::kDownloadFileColumn)});
  // Widths are scaled by 3/2 with integer division: 77 becomes 115, and 230 becomes 345.
  const int widths[] = {77, 60, 128, 230};
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c] * 3 / 2);
  list_->setMinimumWidth(760);
  layout->addWidget(list_);

  layout->addWidget(BuildMethodBox(StrId::kRadioDlMethod, StrId::kRadioDlAllData,
                                   StrId::kRadioDlByHours, StrId::kRadioDlHoursBack,
                                   QStringLiteral("edit1074")));

  auto *progressRow = new QHBoxLayout;
  progressRow->addWidget(new QLabel(LoadResString(StrId::kRadioDlOverall), this));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress1180"));
  progressRow->addWidget(bar_, 1);
  layout->addLayout(progressRow);
  status_ = new QLineEdit(this);
  status_->setObjectName(QStringLiteral("edit1222"));
  status_->setReadOnly(true);
  layout->addWidget(status_);

  auto *buttons = new QHBoxLayout;
  download_ = MakeDialogButton(this, StrId::kRadioDlDownload, 1);
  stop_ = MakeDialogButton(this, StrId::kRadioDlStop, 1067);
  detail_ = MakeDialogButton(this, StrId::kRadioDlDetail, 4);
  fileName_ = MakeDialogButton(this, StrId::kRadioDlFileName, 1068);
  graph_ = MakeDialogButton(this, StrId::kRadioDlGraph, 3);
  close_ = MakeDialogButton(this, StrId::kRadioDlClose, 2);
  help_ = MakeDialogButton(this, StrId::kRadioDlHelp, 1008);
  applySelected_ = MakeDialogButton(this, StrId::kRadioDlApplySelected, 1077);
  applyAll_ = MakeDialogButton(this, StrId::kRadioDlApplyAll, 1075);
  // Kept hidden and out of the button row; their handlers stay connected.
  applySelected_->hide();
  applyAll_->hide();
  for (QPushButton *b : {download_, stop_, detail_, fileName_, graph_, close_, help_})
    buttons->addWidget(b);
  layout->addLayout(buttons);
  download_->setDefault(true);

  connect(download_, &QPushButton::clicked, this, &CDataDownload::OnDownload);
  connect(stop_, &QPushButton::clicked, this, &CDataDownload::OnStop);
  connect(detail_, &QPushButton::clicked, this, &CDataDownload::OnDetailSettings);
  connect(fileName_, &QPushButton::clicked, this, &CDataDownload::OnFileName);
  connect(graph_, &QPushButton::clicked, this, &CDataDownload::OnOpenGraph);
  connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(help_, &QPushButton::clicked, this, &CDataDownload::OnHelp);
  connect(applySelected_, &QPushButton::clicked, this, &CDataDownload::OnApplyToSelected);
  connect(applyAll_, &QPushButton::clicked, this, &CDataDownload::OnApplyToAll);
}

void CDataDownload::SetData(const PrmNetConfig &config, const std::vector<UnitTreeItem> &items,
                            const std::vector<std::int32_t> &selected) {
  // Ignored while a run is running, because the run's queue indexes rows_.
  if (running_) return;
  config_ = config;
  items_ = items;
  selected_ = selected;
  FillRows();
}

// rows_ and the list are rebuilt together, so rows_[i] always matches top-level item i. Indexes
// outside items_ are skipped, and now is read once so every planned path uses the same time.
void CDataDownload::FillRows() {
  rows_.clear();
  list_->clear();
  const std::int64_t now = NowSeconds();
  for (const std::int32_t index : selected_) {
    if (index < 0 || index >= static_cast<std::int32_t>(items_.size())) continue;
    const UnitTreeItem &item = items_[static_cast<std::size_t>(index)];
    Row row;
    row.item = index;
    // The name is cut to 8 characters; the cast below keeps the low 8 bits of the number, so 300
    // becomes 44.
    row.unitName = item.name.left(8);
    row.serial = ParseHexText(item.key);
    int number = 0;
    ParseIntegerText(number, item.number, false);
    row.number = static_cast<std::uint8_t>(number);
    // The call writes fileType_ through the pointer; OnFileName uses it for the default extension.
    row.path = PlannedDataFilePath(config_, row.serial, now, &fileType_);
    const int group = GroupItemIndexOf(items_, index);
    auto *line = new QTreeWidgetItem(list_);
    line->setText(0, row.unitName);
    line->setText(1, group >= 0 ? items_[static_cast<std::size_t>(group)].name : QString());
    line->setText(kColFile, row.path);
    line->setToolTip(kColFile, row.path);
    rows_.push_back(row);
  }
  stop_->setEnabled(false);
  graph_->setEnabled(false);
  graphEnabled_ = false;
  // The range is the row count times kRowSteps, with a floor of 1 so an empty list still has a
  // valid range; for example, 3 rows give 0..360.
  bar_->setRange(0, std::max(1, RowCount() * kRowSteps));
  bar_->setValue(0);
}

// RowResult reads the list's text; the accessors below read rows_ and return an empty string or -1
// outside the rows.
QString CDataDownload::RowResult(int row) const {
  const QTreeWidgetItem *line = list_->topLevelItem(row);
  return line ? line->text(kColResult) : QString();
}
QString CDataDownload::RowPath(int row) const {
  return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].path : QString();
}
int CDataDownload::RowHours(int row) const {
  return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].hours : -1;
}
int CDataDownload::RowProgress(int row) const {
  return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].progress : -1;
}

void CDataDownload::SetRowText(int row, int column, const QString &text) {
  if (QTreeWidgetItem *line = list_->topLevelItem(row)) {
    line->setText(column, text);
    line->setToolTip(column, text);
  }
}

// Shows the sum of every row's progress, capped at the bar's maximum.
void CDataDownload::UpdateBar() {
  int sum = 0;
  for (const Row &r : rows_) sum += r.progress;
  bar_->setValue(std::min(sum, bar_->maximum()));
}

void CDataDownload::SetRunning(bool running) {
  running_ = running;
  for (QPushButton *b : {download_, close_, applySelected_, applyAll_, fileName_, detail_})
    b->setEnabled(!running);
  // After a run, Graph is enabled only when some save has set graphEnabled_.
  graph_->setEnabled(!running && graphEnabled_);
  stop_->setEnabled(running);
  allData_->setEnabled(!running);
  byHours_->setEnabled(!running);
  hours_->setEnabled(!running);
}

void CDataDownload::OnApplyToSelected() {
  int hours = 0;
  if (!ReadHours(hours)) return;
  const QList<QTreeWidgetItem *> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    ShowMessageBox(StrId::kSelectUnit);
    return;
  }
  // A selected item maps to rows_ through its top-level index, which FillRows keeps equal to the
  // row index.
  for (QTreeWidgetItem *line : chosen)
    rows_[static_cast<std::size_t>(list_->indexOfTopLevelItem(line))].hours = hours;
}

void CDataDownload::OnApplyToAll() {
  int hours = 0;
  if (!ReadHours(hours)) return;
  for (Row &r : rows_) r.hours = hours;
}

// Still true after EndRun clears running_ and while it waits for saves, because the task has not
// ended yet.
bool CDataDownload::RunUnderWay() const {
  return running_ || run_->Running();
}

void CDataDownload::OnDownload() {
  if (RunUnderWay()) return;
  run_->Start(Run());
}

Task<void> CDataDownload::Run() {
  status_->clear();
  jobEnded_ = false;
  // Clears a stop left from the previous run before any check reads the flag.
  SetRadioCancelFlag(false);
  // A worker that did not stop after an earlier cancel still owns the job's commands.
  if (session_.radioJob.running.load()) {
    ShowMessageBox(StrId::kCommunicating);
    co_return;
  }
  session_.radioJob.commands.clear();

  int hours = 0;
  if (!ReadHours(hours)) co_return;
  // Every row takes the hours from the field, replacing any hours the apply buttons set.
  for (Row &r : rows_) r.hours = hours;
  // The paths as they will be written, so that the question and the probe see the real file.
  std::vector<QString> targets;
  // Each planned path is turned into the file that will actually be written for that row's serial.
  for (const Row &r : rows_) targets.push_back(ExpectedDataFilePath(r.path, config_, r.serial));
  download_->setEnabled(false);
  status_->setText(LoadResString(StrId::kCheckingTarget));
  const bool confirmed = co_await ConfirmDataFileTargets(targets);
  status_->clear();
  download_->setEnabled(true);
  if (!confirmed) co_return;

  // The busy guard is taken before anything is said to the base unit, so that no patrol action
  // can talk at the same time.
  if (!TakeCommBusyOrSay(true)) co_return;
  SetRunning(true);
  // Each submitted save adds one and SaveEnded takes one away; EndRun waits for zero.
  savesUnderWay_ = 0;

  const BaseUnitSelection base = co_await SelectBaseUnitAsync(session_, config_);
  if (!base.found) {
    // CommBusy and the running state are given back before the message, so the patrol is not held
    // while the user reads it.
    SetCommBusy(false);
    SetRunning(false);
    if (base.relay) {
      ShowMessageBox(LoadResString(StrId::kNoBaseUnit) + QLatin1Char('(') +
                         LoadResString(StrId::kRelayConnected) + QLatin1Char(')'),
                     MsgButtons::kOk, MsgIcon::kExclamation);
    } else {
      ShowStatusMsg(base.status, StrId::kNoBaseUnit);
    }
    co_return;
  }

  pending_.clear();
  active_.clear();
  // Every row is queued in list order, with its hours narrowed to 16 bits and its progress and
  // saved flag reset.
  for (int i = 0; i < RowCount(); ++i) {
    Row &r = rows_[static_cast<std::size_t>(i)];
    QueueEntry e;
    e.unitName = r.unitName;
    e.number = r.number;
    e.hours = static_cast<std::uint16_t>(r.hours);
    e.row = i;
    e.serial = r.serial;
    pending_.push_back(e);
    r.progress = 0;
    r.saved = false;
  }
  if (pending_.size() != rows_.size()) {
    SetCommBusy(false);
    SetRunning(false);
    ShowMessageBox(StrId::kDownloadQueueFailed);
    co_return;
  }
  bar_->setValue(0);
  for (int i = 0; i < RowCount(); ++i) SetRowText(i, kColResult, QString());
  lastResult_ = 0;

  // Ends only when both queues are empty. A cancel empties pending_, and a finished or cancelled
  // result removes active entries.
  while (!pending_.empty() || !active_.empty()) {
    // Start what may start: one unit at a time, and never while the session's job runs or an
    // earlier unit has not been finished.
    std::size_t i = 0;
    while (i < pending_.size()) {
      // The short pause returns to the event loop before each start, so a stop pressed meanwhile
      // is seen at once.
      co_await Pause(1);
      if (RadioCancelFlag()) {
        pending_.clear();
        break;
      }
      // No further entry starts while the session's job runs; the scan resumes on the next turn of
      // the outer loop.
      if (session_.radioJob.running.load()) break;
      const std::uint32_t key = pending_[i].key;
      bool keyActive = false;
      for (const QueueEntry &a : active_) keyActive = keyActive || a.key == key;
      // An entry whose key matches an active entry's key is passed over for now and tried on a
      // later turn.
      if (keyActive) {
        ++i;
        continue;
      }
      StartEntry(i);
      // i is not advanced, because the erase moves the next entry to index i.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      UpdateBar();
    }

    // Progress is polled only while the job is running.
    if (session_.radioJob.running.load()) ShowProgressOfActive();

    // Set through the ticket's callback and consumed here, so each job end is finished once.
    if (jobEnded_) {
      FinishUnitDownload();
      jobEnded_ = false;
    }

    if (!pending_.empty() || !active_.empty()) {
      // On a cancel, the worker is waited for before the usual half-second pause.
      if (RadioCancelFlag()) co_await CancelActive();
      co_await Pause(500);
    }
  }
  co_await EndRun();
}

void CDataDownload::StartEntry(std::size_t index) {
  QueueEntry &e = pending_[index];
  // FinishUnitDownload looks up this row in active_.
  currentRow_ = e.row;
  status_->setText(QString::asprintf(qUtf8Printable(LoadResString(StrId::kDownloadStarted)),
                                     qUtf8Printable(e.unitName)));
  const int model = ModelCodeOf(e.serial);
  // Models other than kModelQz852 and kModelQz857 get half mode 2.
  e.halfMode = model == kModelQz852   ? ChooseHalfModeQZ852(e.serial, config_)
               : model == kModelQz857 ? ChooseHalfModeQZ857(e.serial, config_)
                                      : 2;
  const std::uint64_t id = ++jobSeq_;
  auto *ticket = new JobTicket(
      id, [this](std::uint64_t endedId, int failures) { OnJobEnded(endedId, failures); }, this);
  // The ticket is handed to the job when the start succeeds; on failure this method deletes it
  // itself.
  const int result =
      StartManualRadioDownload(session_, config_, e.serial, e.number, e.halfMode, e.hours, ticket);
  lastResult_ = result;
  Row &row = rows_[static_cast<std::size_t>(e.row)];
  if (result == 0) {
    currentJob_ = id;
    // The first progress look waits 5 s plus 2 s for each entry already active: with one active
    // entry, 7 s.
    e.nextProgressMs =
        SteadyMilliseconds() + (2 * static_cast<std::int64_t>(active_.size()) + 5) * 1000;
    active_.push_back(e);
    SetRowText(e.row, kColResult, LoadResString(StrId::kDownloadStartMark));
    row.progress = 10;
  } else {
    // A failed start fills the row's bar share and shows the error; the entry never joins active_,
    // so the loop simply moves on.
    delete ticket;
    row.progress = kRowSteps;
    SetRowText(e.row, kColResult, RadioStartFailedText(result));
  }
}

void CDataDownload::ShowProgressOfActive() {
  for (QueueEntry &e : active_) {
    // Once a cancel has been sent, the pass stops; an entry is looked at only after its
    // nextProgressMs.
    if (session_.radioJob.cancel.load()) break;
    if (e.finished || e.nextProgressMs > SteadyMilliseconds()) continue;
    status_->setText(QString::asprintf(qUtf8Printable(LoadResString(StrId::kTransferringFromUnit)),
                                       qUtf8Printable(e.unitName)));
    int received = 0, total = 0;
    // The pair flag is worked out the same way as in FinishUnitDownload.
    ManualRadioProgress(session_, IsPairModel(e.serial) && e.halfMode == 2, received, total);
    if (received >= 1 && total >= 1 && received <= total) {
      const int p = static_cast<int>(static_cast<double>(received) / total * 100.0);
      // Only 0..99 is shown, so a row never reads 100% before it finishes; its bar share is p +
      // 10, so 45% gives 55.
      if (p >= 0 && p < 100) {
        SetRowText(e.row, kColResult, QStringLiteral("%1%").arg(p));
        rows_[static_cast<std::size_t>(e.row)].progress = p + 10;
        UpdateBar();
      }
    }
    // The next look is 2 s per active entry away: with two active entries, 4 s.
    e.nextProgressMs = SteadyMilliseconds() + 2 * static_cast<std::int64_t>(active_.size()) * 1000;
  }
}

// Sets the job's cancel once and waits up to kDownloadStopWaitMs, in 100 ms steps; later entries
// are skipped because the flag is already set.
Task<void> CDataDownload::CancelActive() {
  for (std::size_t i = 0; i < active_.size(); ++i) {
    if (active_[i].finished || session_.radioJob.cancel.load()) continue;
    status_->setText(LoadResString(StrId::kCancellingInProgress));
    session_.radioJob.cancel = 1;
    // Counted on the steady clock: a wall clock set meanwhile neither cuts nor stretches it.
    const std::int64_t start = SteadyMilliseconds();
    while (session_.radioJob.running.load() && SteadyMilliseconds() - start < kDownloadStopWaitMs)
      co_await Pause(100);
  }
}

// failures is not used here; the outcome comes from FinishManualRadioDownload.
void CDataDownload::OnJobEnded(std::uint64_t id, int failures) {
  (void)failures;
  // The end of an older job (one that was given up) says nothing about the current one.
  if (id != currentJob_) return;
  jobEnded_ = true;
}

DownloadResult CDataDownload::FinishUnitDownload() {
  std::size_t at = active_.size();
  for (std::size_t i = 0; i < active_.size(); ++i)
    if (active_[i].row == currentRow_) at = i;
  // With no active entry for currentRow_, nothing is finished.
  if (at == active_.size()) return kDownloadNoCommand;
  const QueueEntry entry = active_[at];
  const bool pair = IsPairModel(entry.serial) && entry.halfMode == 2;
  ManualDownloadResult out = FinishManualRadioDownload(session_, pair);
  // The finished job's serial takes precedence over the queued one when it is nonzero.
  const std::uint32_t serial = out.serial != 0 ? out.serial : entry.serial;

  status_->setText(QString::asprintf(qUtf8Printable(LoadResString(StrId::kDownloadEnded)),
                                     qUtf8Printable(entry.unitName)));
  active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(at));
  Row &row = rows_[static_cast<std::size_t>(entry.row)];
  // 110 marks the row finished on the bar, whether or not its save later succeeds.
  row.progress = 110;
  UpdateBar();
  // EndRun uses the last unit's result to choose between showing nothing more and the closing
  // message.
  lastResult_ = out.result;

  if (out.result != 0) {
    // Channel-busy is shown for the first half, and for the second half only in pair mode.
    ShowChannelBusyOfDownload(config_, out.halves[0].header, out.status[0]);
    if (pair) ShowChannelBusyOfDownload(config_, out.halves[1].header, out.status[1]);
    SetRowText(entry.row, kColResult,
               RadioRowResultText(out.result, out.lastStatus, out.errorCode));
    // Dropping every queued and active entry ends the run's loop.
    if (out.result == kDownloadCancelled) {
      pending_.clear();
      active_.clear();
    }
    return out.result;
  }

  const int kind = FileKindOfDownload(entry.serial, out.halves[0].header);
  const bool logger = UsesLoggerFormat(row.path, config_);
  const QString path = MakeDataFilePath(row.path, kind, logger);
  if (path.isEmpty()) {
    SetRowText(entry.row, kColResult, LoadResString(StrId::kBadDataAttributes));
    // The row's text shows the attribute problem, yet the method still returns kDownloadOk.
    return kDownloadOk;
  }
  // The files go to the disk beside the windows and the patrol, in order (the csv2 line of an
  // illuminance/UV unit first); the next unit is downloaded meanwhile, and the row says how its
  // save ended once it has.
  DataWriter &writer = GetDataWriter();
  const RecordHeader header = RecordHeader::Of(out.halves[0].header);
  IntegCsvLine integ;
  // The csv2 line is added only for a header with these two values and only when the line can be
  // built, and it is submitted before the data file.
  if (header.MachineCode() == 0x57 && header.Kind1() == 73 &&
      MakeIntegCsvLineFromHeader(out.halves[0].header, config_, integ))
    writer.Submit(IntegCsvWrite(integ, DataSavePatienceMs(config_)));
  SetRowText(entry.row, kColResult, LoadResString(StrId::kRowSaving));
  // The callback holds a QPointer, so a save that ends after the dialog is gone changes nothing;
  // the row is identified by its index.
  const QPointer<CDataDownload> self(this);
  writer.Submit(DownloadedDataWrite(path, config_, serial, logger, out.halves[0],
                                    pair ? &out.halves[1] : nullptr, entry.halfMode,
                                    [self, rowIndex = entry.row, path](bool saved) {
                                      if (self) self->SaveEnded(rowIndex, path, saved);
                                    }));
  // Counted after the submit; SaveEnded takes each one back.
  ++savesUnderWay_;
  if (HasDownloadBatteryReporter()) ReportDownloadBattery(DownloadedUnitOf(out.halves[0].header));
  return kDownloadOk;
}

void CDataDownload::SaveEnded(int rowIndex, const QString &path, bool saved) {
  // The count never drops below zero, and it is lowered even for a row index outside rows_.
  if (savesUnderWay_ > 0) --savesUnderWay_;
  if (rowIndex < 0 || rowIndex >= RowCount()) return;
  Row &row = rows_[static_cast<std::size_t>(rowIndex)];
  if (saved) {
    // The row keeps the path actually written, so OnOpenGraph and EndRun's viewer open that file.
    row.path = path;
    row.saved = true;
    SetRowText(rowIndex, kColFile, path);
    SetRowText(rowIndex, kColResult, LoadResString(StrId::kSuccess));
    // Offered only where a viewer of the file's kind is installed, as the menu's viewers are.
    if (ViewerInstalledForFile(path)) graphEnabled_ = true;
    graph_->setEnabled(!running_ && graphEnabled_);
  } else {
    SetRowText(rowIndex, kColResult,
               LoadResString(StrId::kDataFileSaveFailed) + QLatin1Char(' ') +
                   LoadResString(StrId::kCheckFolder));
  }
}

// Reached once both queues are empty.
Task<void> CDataDownload::EndRun() {
  // The base unit is free before the run waits for its files or asks anything.
  SetCommBusy(false);
  SetRunning(false);
  bar_->setValue(bar_->maximum());
  if (savesUnderWay_ > 0) {
    download_->setEnabled(false);
    status_->setText(LoadResString(StrId::kDataFileSaving));
    while (savesUnderWay_ > 0) co_await Pause(kSaveLookMs);
    download_->setEnabled(true);
  }
  status_->setText(LoadResString(StrId::kAllDone));
  // A stop is reported first. With one row the viewer replaces the message, and with several rows
  // the closing message is shown.
  if (RadioCancelFlag()) {
    ShowMessageBox(StrId::kCommCancelled);
  } else if (lastResult_ != 0) {
    // The row tells what went wrong.
  } else if (RowCount() == 1) {
    // Only a file that was written is offered to the viewer.
    if (rows_[0].saved) LaunchViewerForFile(rows_[0].path, true);
  } else {
    ShowMessageBox(StrId::kDownloadFinished, MsgButtons::kOk, MsgIcon::kInformation);
  }
}

void CDataDownload::OnStop() {
  // Only sets the flag: the loop reads it before each start and on each turn, and CancelActive
  // sends the job's cancel.
  SetRadioCancelFlag(true);
}

void CDataDownload::OnOpenGraph() {
  const QList<QTreeWidgetItem *> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    ShowMessageBox(StrId::kSelectUnit);
    return;
  }
  for (QTreeWidgetItem *line : chosen) {
    // Each selected row is opened separately; a missing file gets its own message naming its path.
    const QString path = rows_[static_cast<std::size_t>(list_->indexOfTopLevelItem(line))].path;
    if (QFileInfo(path).isFile()) {
      LaunchViewerForFile(path, false);
    } else {
      ShowMessageBox(QString::asprintf(qUtf8Printable(LoadResString(StrId::kDataFileMissing)),
                                       qUtf8Printable(path)));
    }
  }
}

void CDataDownload::OnFileName() {
  const QList<QTreeWidgetItem *> chosen = list_->selectedItems();
  // Exactly one selected row is required.
  if (chosen.size() != 1) {
    ShowMessageBox(StrId::kChooseOneUnitForFileName);
    return;
  }
  const int row = list_->indexOfTopLevelItem(chosen.front());
  QString path = GetChooserService().ChooseSaveFile(
      this, LoadResString(StrId::kChooseFileName), rows_[static_cast<std::size_t>(row)].path,
      ChooserFilterOf(LoadResString(StrId::kDataFileFilter)));
  if (path.isEmpty()) return;
  // A name without a suffix gets the extension for fileType_, or the one for type 0 when fileType_
  // is 7 or more.
  if (QFileInfo(path).suffix().isEmpty())
    path += QLatin1String(kDataFileExtensions[fileType_ < 7 ? fileType_ : 0]);
  rows_[static_cast<std::size_t>(row)].path = path;
  SetRowText(row, kColFile, path);
}

void CDataDownload::OnDetailSettings() {
  // Shown modally; nothing from the dialog is read here.
  CDownloadDetailSettings dialog(this);
  dialog.exec();
}

}  // namespace qz
