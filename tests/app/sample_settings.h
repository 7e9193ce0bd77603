#pragma once
// The settings of a monitored run of the sample network (sim/sample-network.txt), shared by the
// whole-program tests in this process (tests/app/endtoend_fixture.h) and the installed
// program's test (tests/install/).

#include <QString>

namespace qz {
class CmdBase;
class PrmBase;
}  // namespace qz

namespace qz::testing {

// Sets one item of a parameter command as the settings utility stores it (ANSI text).
void SetPrmItem(CmdBase *cmd, const char *key, const QString &value);

struct SampleRunSettings {
  int interval = 60;    // monitoring interval, seconds
  int smtpPort = 0;     // the SMTP server on 127.0.0.1
  QString warningBody;  // the text of the warning mail
};

// Monitoring every `interval` s with warning and current-value monitoring on; the current values
// every minute, mailed to cur@example.jp with the document attached (cur_*H*i*s.xml); warnings
// mailed to warn@example.jp ("警報メール"); mail through the SMTP server on 127.0.0.1 from
// logger@example.jp.
void ApplySampleRunSettings(PrmBase &prm, const SampleRunSettings &settings);

}  // namespace qz::testing
