// The program's logging categories, one per layer (the platform layer's own is in
// platform/platformlog.h). Their lines go to standard error and are
// switched with Qt's QT_LOGGING_RULES: warnings (a failure that no window shows) are on, the
// informational lines (each pass's start and end, each job's end code) are off unless asked for,
// e.g. QT_LOGGING_RULES="qz.*.info=true".
#pragma once

#include <QLoggingCategory>

namespace qz {

Q_DECLARE_LOGGING_CATEGORY(lcCommon)    // qz.common: files, profile, clock and time zone
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)  // qz.protocol: command jobs and the worker
Q_DECLARE_LOGGING_CATEGORY(lcModel)     // qz.model: settings file, downloads of records
Q_DECLARE_LOGGING_CATEGORY(lcPatrol)    // qz.app.patrol: passes and the other patrol actions
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // qz.app: start, end, windows of the main view
Q_DECLARE_LOGGING_CATEGORY(lcDownload)  // qz.download: downloads and data files
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)   // qz.monitor: monitor windows, CSV, current values
Q_DECLARE_LOGGING_CATEGORY(lcWarnLog)   // qz.monitor.warnlog: warning log, recovery journal
Q_DECLARE_LOGGING_CATEGORY(lcMail)      // qz.monitor.mail: mail jobs and the mail helper
Q_DECLARE_LOGGING_CATEGORY(lcFtp)       // qz.monitor.ftp: FTP uploads
Q_DECLARE_LOGGING_CATEGORY(lcSound)     // qz.monitor.sound: the warning sound

}  // namespace qz
