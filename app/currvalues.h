#pragma once
// The current-values file of a monitoring pass: its name, its delivery and its resends.

#include "model/netconfig.h"
#include "model/readings.h"
#include "model/unittree.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

struct CurrentValuesLane;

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
  // Counts the steps that found the file due: a delivery that ends after a newer step began
  // arms no resend (the newer file replaces it).
  std::uint64_t generation = 0;
  // The files under way, one after another: written by the data-folder writer, delivered by a
  // mail or FTP job, removed when not kept. Made on first use; going with the state, it ends
  // what is under way.
  std::shared_ptr<CurrentValuesLane> lane;

  // Patrol action 5 is due: a resend time is set and lies before `now`.
  bool IsResendDue(std::int64_t now) const { return resendTime != 0 && resendTime < now; }
  // A file is being written, delivered or removed, or waits to be.
  bool Busy() const;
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
  // Shows a text in the monitoring notice (its item 1053) when the pass hands the file over for
  // delivery; may be empty.
  std::function<void(const QString &)> showProgress;
};

// The current-values step of a monitoring pass, called after the monitor windows took the
// readings while current-value monitoring is on. `readings` are those of the pass's first scan,
// `baseSerial` the base unit the pass talked to. When the schedule says the file is due, the
// step builds the file and hands it over: the data-folder writer writes it into the monitoring
// folder, then a job delivers it by the configured route, beside the patrol; a failed save or
// delivery is reported in the message window when it ends, and a failed delivery is armed for a
// resend. Returns at once.
void SaveAndSendCurrentValuesFile(CurrentValuesContext &context, CurrentValuesSchedule &schedule,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings);

// Patrol action 5, run when `state.IsResendDue(now)`: rebuilds the file of the failed pass from
// its readings with the current settings and sends it again (the resend time moves on by 600 s
// while it is under way). The third call after a failure gives up instead. Shows nothing.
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
// The same document as the bytes of the file at `path`, for the data-folder writer; nothing is
// written at `path`.
bool BuildCurrentReadingsXml(const PrmNetConfig &config,
                             const std::vector<CurrentReading> &readings,
                             const std::vector<UnitTreeItem> &treeItems, const QString &path,
                             std::uint32_t baseSerial, QByteArray &bytes,
                             QString *reason = nullptr);

// Results of the current-values mail besides those of SendMail and ReadMailResult: the body or
// the attachment list could not be written.
constexpr int kCurrentMailBodyFailed = -21;
constexpr int kCurrentMailAttachFailed = -22;

}  // namespace qz
