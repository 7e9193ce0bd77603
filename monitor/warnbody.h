#pragma once
// The warning mail bodies: one body per destination with the warning classes it takes, and the
// body of the resend of warnings whose mail failed.

#include "monitor/mailjob.h"
#include "monitor/warnevent.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace qz {

// The warnings of one destination whose mail failed, kept until a mail to it succeeds.
struct PendingWarnings {
  WarningEventList limits;
  WarningEventList others;
  bool Empty() const { return limits.empty() && others.empty(); }
  void Clear() {
    limits.clear();
    others.clear();
  }
};

// The warning class (MailSectionClass) of an event kind: limit warnings, their recovery and the
// integrated-value warnings are kSectionLimit; sensor, radio and battery events their own class;
// -1 for an unknown kind. The bodies and the choice of destinations both go by it.
int WarningClassOfKind(int kind);

// Whether destination `destination` (1-4) takes an event of this kind by the job's switches.
bool DestinationTakesKind(const MailJob &job, int destination, int kind);

// The value text of a limit or integrated warning line ("Error" for error codes).
QString WarningValueText(const PrmNetConfig &settings, const WarningEvent &event);

// Writes the warning sections of one body into `body`: the limit warnings and recoveries when
// switch 0 is on, the other-events title when `others` is not empty, and the lines of each other
// class whose switch is on; sets the job's sensor, radio and battery flags for lines written.
// Nothing when both lists are empty. Always true (the text is written to the file later).
bool FormatWarningLine(MailJob &job, const WarningEventList &limits, QString &body,
                       const WarningEventList &others, const std::array<std::uint8_t, 4> &switches);

// Writes the four bodies of a monitoring pass (mode 0) or of the warning-information fetch
// (mode 1): the head lines, then, when WARP "ENABLE" is 1, the switches of the job are set, the
// new events are found into `newLimits` / `newOthers` (the states are updated), and each
// destination's body gets the `late` events (found earlier and not mailed yet) and the new
// ones, then its own pending ones, then the end text. False when a body cannot be written or
// when "ENABLE" is not 1 (the bodies then hold only the head lines and no events are looked
// for).
bool WriteWarningMailBodies(MailJob &job, int mode, const std::array<QString, 4> &bodyPaths,
                            const ReadingList &basic, const ReadingList &details,
                            const ReadingList &integrated, std::vector<UnitWarningState> &states,
                            WarningEventList &newLimits, WarningEventList &newOthers,
                            const std::array<PendingWarnings, 4> &pending,
                            const PendingWarnings &late = {});

// The same bodies as bytes (the ANSI code page, CR LF), for a send to write them off the main
// thread: true when "ENABLE" is 1 and the bodies hold the events.
bool FormatWarningMailBodies(MailJob &job, int mode, std::array<QByteArray, 4> &bodies,
                             const ReadingList &basic, const ReadingList &details,
                             const ReadingList &integrated, std::vector<UnitWarningState> &states,
                             WarningEventList &newLimits, WarningEventList &newOthers,
                             const std::array<PendingWarnings, 4> &pending,
                             const PendingWarnings &late = {});

// The body of the resend to `destination` (1-4), as bytes; empty for a destination outside
// 1-4.
QByteArray FormatWarningResendMailBody(MailJob &job, const WarningEventList &limits,
                                       const WarningEventList &others, int destination = 1);

// Writes the body of the resend to `destination` (1-4) of its pending warnings, with the
// sections of that destination's switches (the job's, set from "TO<d>" and "FN<d>"). False
// when the file cannot be written.
bool WriteWarningResendMailBody(MailJob &job, const QString &bodyPath,
                                const WarningEventList &limits, const WarningEventList &others,
                                int destination = 1);

}  // namespace qz
