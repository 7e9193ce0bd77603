#include "common/logcat.h"

namespace qz {

// Warnings and above are on by default; info and debug lines only when the rules ask for them.
Q_LOGGING_CATEGORY(lcCommon, "qz.common", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProtocol, "qz.protocol", QtWarningMsg)
Q_LOGGING_CATEGORY(lcModel, "qz.model", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPatrol, "qz.app.patrol", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "qz.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDownload, "qz.download", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMonitor, "qz.monitor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWarnLog, "qz.monitor.warnlog", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMail, "qz.monitor.mail", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFtp, "qz.monitor.ftp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSound, "qz.monitor.sound", QtWarningMsg)

}  // namespace qz
