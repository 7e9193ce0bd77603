/*
 * Implements the low-battery list window and the report path that feeds it from monitoring passes
 * and downloads. ReportLowBattery filters a battery code through the threshold, the serials
 * already listed and the daily show time in the battery log. It then queues the new show time on
 * the data writer and appends a row. The window keeps three stores in step: tree rows, units_ and
 * listed_. Escape, Alt+F4 and the close box do nothing, so OK is the only way the window goes
 * away.
 */
#include "monitor/ui/batinfoview.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datawriter.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "model/netquery.h"
#include "model/unitutil.h"
#include "monitor/batinfolog.h"
#include "monitor/ui/standingwindows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz {
namespace {

// Header order of the four columns Append fills: unit, group, level, serial.
constexpr StrId kColumnIds[4] = {StrId::kUnitColumn, StrId::kGroupColumn,
                                 StrId::kBatteryLevelColumn, StrId::kSerialNumberColumn};
// Battery codes below this one are good enough.
constexpr std::uint8_t kLowBatteryCode = 5;

}  // namespace

CBatInfoView::CBatInfoView(const PrmNetConfig &config, QWidget *parent)
    : QDialog(parent), config_(config) {
  setWindowTitle(LoadResString(StrId::kBatteryCaption));
  setModal(false);
  // Shown by the patrol while the user works in other windows.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto *layout = new QHBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setColumnCount(4);
  QStringList headers;
  for (StrId id : kColumnIds) headers << LoadResString(id);
  list_->setHeaderLabels(headers);
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, 70);
  list_->setMinimumSize(300, 200);
  layout->addWidget(list_, 1);

  auto *side = new QVBoxLayout;
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  side->addWidget(ok_);
  side->addSpacing(8);
  side->addWidget(new QLabel(LoadResString(StrId::kBatteryScaleNote), this));
  side->addWidget(new QLabel(LoadResString(StrId::kBatteryScaleLegend), this));
  side->addStretch(1);
  layout->addLayout(side);
  connect(ok_, &QPushButton::clicked, this, &CBatInfoView::OnOK);
  hide();
}

bool CBatInfoView::IsListed(std::uint32_t serial) const {
  return listed_.count(serial) != 0;
}

void CBatInfoView::Append(const QString &unitName, const QString &groupName, std::uint32_t serial,
                          int level) {
  // Eight upper-case hex digits with leading zeros: serial 0x1A2B shows as 00001A2B.
  const QString serialText = QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
  new QTreeWidgetItem(list_, {unitName, groupName, QString::number(level), serialText});
  units_.push_back({unitName, groupName, serial, level});
  listed_.insert(serial);
  // OK may have been disabled by a standing window's last OK or by Stand with an empty list.
  ok_->setEnabled(true);
  // A standing window is up already, and is not shown anew.
  show();
}

void CBatInfoView::OnOK() {
  if (standing_) {
    ok_->setEnabled(false);
  } else {
    hide();
  }
  // All three stores are cleared together, so listed_ keeps matching units_ and a unit may be
  // listed again once its daily time allows.
  list_->clear();
  units_.clear();
  listed_.clear();
}

void CBatInfoView::Stand() {
  // Runs at most once, and only where a shown window takes the keyboard. Elsewhere the window
  // keeps hiding on OK.
  if (standing_ || !ShownWindowsTakeKeyboard()) return;
  standing_ = true;
  ok_->setEnabled(!units_.empty());
  show();
}

void CBatInfoView::keyPressEvent(QKeyEvent *event) {
  // Swallows Escape and Alt+F4, which would otherwise close the dialog. With closeEvent and the
  // empty reject, only OK dismisses it.
  if (event->key() == Qt::Key_Escape ||
      (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier))) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CBatInfoView::closeEvent(QCloseEvent *event) {
  event->ignore();
}

void CBatInfoView::NoteShowTimeWrite(bool written, const QString &path) {
  // Only the first failure of a run is reported, and any success resets the flag.
  if (!written && !showTimeWriteFailing_) ReportSaveFailure(path);
  showTimeWriteFailing_ = !written;
}

void ReportLowBattery(std::uint8_t batteryCode, const std::string &unitName, CBatInfoView *view,
                      const std::string &groupName, std::uint32_t serial) {
  const int level = BatteryLevel(batteryCode);
  // Codes 0–4 and a missing view end here. The level is computed before this check but used only
  // for a listed unit.
  if (batteryCode < kLowBatteryCode || !view) return;
  // A unit already in the list is not added twice, whatever its show time.
  if (view->IsListed(serial)) return;
  const QString path = BatInfoLogPath();
  const std::int64_t now = NowSeconds();
  // Reads the unit's last show time from the battery log file. When a report is not due yet,
  // nothing is written or shown.
  if (!BatteryReportDue(ReadBatteryShowTime(path, serial), now)) return;
  // Without the time the unit is listed again at every pass: the user is told why. The file is
  // written beside the patrol.
  int interval = 0;
  GetItemInt("MonitorInterval", view->Config().GetQZ800Prm().get(), interval);
  HandOverBatteryShowTime(path, serial, now, PassWritePatienceMs(interval),
                          [view = QPointer<CBatInfoView>(view), path](bool written) {
                            if (view) view->NoteShowTimeWrite(written, path);
                          });
  // Names are cut to their first 8 bytes before conversion from ANSI.
  view->Append(AnsiToWideString(unitName.substr(0, 8)), AnsiToWideString(groupName.substr(0, 8)),
               serial, level);
}

void ReportLowBatteryOfDownload(CBatInfoView *view, std::uint32_t serial, std::uint8_t batteryCode,
                                const std::string &unitName) {
  if (!view) return;
  GroupInfo group;
  RemoteUnitInfo unit;
  // A unit missing from the view's model is still reported, with an empty group name.
  const std::string groupName =
      FindRemoteUnit(view->Config(), group, serial, unit) ? group.NameText() : std::string();
  ReportLowBattery(batteryCode, unitName, view, groupName, serial);
}

void ReportLowBatteryOfUsbDownload(CBatInfoView *view, std::uint32_t serial,
                                   std::uint8_t batteryByte, const std::string &unitName) {
  ReportLowBatteryOfDownload(view, serial, batteryByte, unitName);
}

}  // namespace qz
