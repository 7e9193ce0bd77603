#pragma once
// The current-values file of a monitoring pass: its name, its delivery and its resends.

#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qz {

// A failed delivery is tried again this long after the failure, at most this many times.
constexpr std::int64_t kCurrentValuesResendDelay = 600;
constexpr int kCurrentValuesResendLimit = 2;

// The name template used when the settings give none.
inline constexpr char kDefaultCurrentValuesTemplate[] = "*B.xml";

// What the patrol keeps between a failed delivery and its resends. The main view owns one; it is
// read and written on the user-interface thread only.
struct CurrentValuesResendState {
  // When the next resend is due (0: none) and how many resends have been made.
  std::int64_t resendTime = 0;
  std::uint8_t resendCount = 0;
  // The readings of the last build whose delivery failed, and the base unit of that pass.
  std::vector<CurrentReading> keptReadings;
  std::uint32_t keptBaseSerial = 0;
  // The file of the last build of a pass; a resend rebuilds it there.
  QString lastPath;
  QString lastName;
  // A failed save of the file was reported; the next one is reported again only after a save
  // succeeded.
  bool saveFailureShown = false;

  // Patrol action 5 is due: a resend time is set and lies before `now`.
  bool IsResendDue(std::int64_t now) const { return resendTime != 0 && resendTime < now; }
};

// The two questions the current-values step asks of the patrol schedule.
class CurrentValuesSchedule {
 public:
  virtual ~CurrentValuesSchedule() = default;
  // True when this pass is to write the current-values file.
  virtual bool IsCurrentValuesDue() const = 0;
  // Moves the next current-values time on (called once the step was found due).
  virtual void AdvanceCurrentValuesTime() = 0;
};

// What the main view lends to the current-values work for one call.
struct CurrentValuesContext {
  // The view's network model, and its unit tree list, which places each reading of a two-number
  // unit on one of its numbers.
  const PrmNetConfig &config;
  const std::vector<UnitTreeItem> &treeItems;
  CurrentValuesResendState &state;
  // The owner of the mail job (the main view); may be null.
  QObject *owner = nullptr;
  // Shows a text in the monitoring notice (its item 1053) while the file is sent; may be empty.
  std::function<void(const QString &)> showProgress;
};

// The current-values step of a monitoring pass, called after the monitor windows took the
// readings while current-value monitoring is on. `readings` are those of the pass's first scan,
// `baseSerial` the base unit the pass talked to. When the schedule says the file is due, the
// step writes the file into the monitoring folder and delivers it by the configured route; a
// failed delivery is reported in the message window and armed for a resend.
void SaveAndSendCurrentValuesFile(CurrentValuesContext &context, CurrentValuesSchedule &schedule,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings);

// Patrol action 5, run when `state.IsResendDue(now)`: rebuilds the file of the failed pass from
// its readings with the current settings and sends it again. The third call after a failure
// gives up instead. Shows nothing.
void ResendCurrentValuesFile(CurrentValuesContext &context);

// The file name and its full path in the monitoring folder, from the route's name template
// expanded with the present time and the base unit's name; both are stored in `state`. The name
// is always one file name inside the monitoring folder. The folder is not created here.
void MakeCurrentValuesFilePath(const PrmNetConfig &config, CurrentValuesResendState &state,
                               QString &path, QString &name);

// Builds the current-readings document from the readings and saves it to `path` (UTF-8). The
// tree list tells which remote number of a two-number unit a reading belongs to. False when the
// file could not be written (or the path cannot be given to the document library), with why in
// `reason` when given.
bool WriteCurrentReadingsXml(const PrmNetConfig &config,
                             const std::vector<CurrentReading> &readings,
                             const std::vector<UnitTreeItem> &treeItems, const QString &path,
                             std::uint32_t baseSerial, QString *reason = nullptr);

// Delivers the file by the route of the settings: 0 mail (SendCurrentValuesMail), 1 FTP into
// the current-values folder under `name`; any other route sends nothing and gives 0. Below 0:
// the delivery failed (the route's code), and `server`, when given, receives the server it
// failed with.
std::int8_t SendCurrentValuesFile(const CurrentValuesContext &context, std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings, const QString &path,
                                  const QString &name, QString *server = nullptr);

// Results of SendCurrentValuesMail besides those of SendMail and ReadMailResult.
constexpr int kCurrentMailBodyFailed = -21;
constexpr int kCurrentMailAttachFailed = -22;

// The current-values mail: its body from the readings, an attachment list naming `path`, sent
// through the mail helper (the file goes along only when CURP "BIND" is 1). 1 when the helper
// reports the mail as sent; -21 when the body, -22 when the attachment list cannot be written;
// otherwise the failure code of SendMail or ReadMailResult. `server`, when given, receives the
// server the helper's result tells of (MailResultServer).
std::int8_t SendCurrentValuesMail(const PrmNetConfig &config, QObject *owner, const QString &path,
                                  const std::vector<CurrentReading> &readings,
                                  std::uint32_t baseSerial, QString *server = nullptr);

}  // namespace qz
