#pragma once
// The whole program on the sample network: the simulator over real sockets, the real modeless
// windows, the real mail helper with a local SMTP server (tests/monitor/mail_servers.py on
// 127.0.0.1) and a clock that waits in test time, driven only through the patrol's ticks, the
// menu commands and the simulator's controls.

#include "app/mainview.h"
#include "monitor/mailjob.h"
#include "monitor/warnsound.h"
#include "tests/app/app_fixture.h"
#include "tests/app/sample_settings.h"
#include "tests/monitor/local_servers.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qz {
class PrmBase;
class PatrolActions;
}  // namespace qz

namespace qz::testing {

// Units of the sample network.
constexpr std::uint32_t kRoom1 = 0x00B80001;
constexpr std::uint32_t kLight = 0x00C00002;  // two numbers: 2 and 3
constexpr std::uint32_t kStore = 0x00B80003;  // behind relay 1
constexpr std::uint32_t kPulse = 0x00C20004;  // group LAB
constexpr std::uint32_t kRelayBase = 0x009A0002;

// Starts the real mail helper with the program's own runner and waits for its end (at most
// 30 s) before the program looks at it, so that the program's test-time wait for the helper
// never runs out first.
class FinishingMailRunner : public MailHelperRunner {
 public:
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override;
  int started = 0;
  // The test clock's time at each start, and the program's arguments.
  std::vector<std::int64_t> startedAt;
  std::vector<QStringList> startedWith;
};

// mail_servers.py on 127.0.0.1 with certificates of the test's own authority: `port` is the
// plain SMTP server, which refuses the recipients of its refuse file; `smtpTls` the one that
// requires AUTH (account kMailUser, kMailPassword) and whose TLS SetTlsMode sets.
class LocalSmtpServer : public test::LocalMailServers {
 public:
  bool Start();
  void Refuse(const QString &addresses) { test::LocalMailServers::Refuse(addresses); }
  const test::TestCertificates &Certificates() const { return certificates_; }
  int port = 0;

 private:
  test::TestCertificates certificates_;
};

inline constexpr char kMailUser[] = "mailer";
inline constexpr char kMailPassword[] = "Tr0ub4dor&3-secret";

// One request of the simulator's log, reduced to what the tests compare.
struct Asked {
  std::uint32_t base = 0;
  std::string command;
  std::string act;
  std::string format;
  std::string ch;
  std::string relay;
};

class EndToEndTest : public AppFixture {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The settings of these tests: monitoring interval `interval` s, warning and current-value
  // monitoring on (current values every minute, mailed to cur@example.jp), warnings mailed to
  // warn@example.jp, ROOM1 and STORE with their warnings monitored; automatic download off.
  // `more` changes the parameter set further.
  void WriteSettings(int interval, const std::function<void(PrmBase &)> &more = {});
  // Writes the settings (unless written already), starts the simulator and the program (its
  // main window shown when `show`).
  CQz800wMngView *Start(int interval = 60, const std::function<void(PrmBase &)> &more = {},
                        bool show = false);

  // One tick per second for `seconds` seconds. After each tick the work the tick handed over
  // (data-folder writes, mails) ends first, unless `settleBetweenTicks` is cleared.
  void Tick(int seconds);
  // Ticks until the clock reaches `when` (the tick at `when` included).
  void TickTo(std::int64_t when);

  // The requests the simulator received since the last ClearRequests.
  std::vector<Asked> Requests() const;
  // Only the first requests (ACT=0) of current-readings exchanges.
  std::vector<Asked> ReadingRequests() const;
  void ClearRequests();

  QString MessageText() const;
  QString ConnectErrorText() const;
  QByteArray ReadFile(const QString &path) const;
  QByteArray RscanLog() const;
  // The CSV files of the monitoring folder, by name.
  QStringList CsvFiles() const;
  QString CsvFolder() const;
  // Files of the current-values folder.
  QStringList MonitoringFiles() const;
  QString MonitoringFolder() const;

  bool settleBetweenTicks = true;
  // The ticks are the case's own (Tick, TickTo, on the test clock) and the patrol's own timer is
  // stopped once the program has started; false: the program's own one-second ticks.
  bool ticksByHand = true;
  RecordingSoundPlayer player_;
  FinishingMailRunner mailRunner_;
  static LocalSmtpServer *smtp_;
  static bool smtpStarted_;
  CQz800wMngView *view_ = nullptr;

 private:
  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::unique_ptr<ScopedSoundPlayer> playerScope_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
  void SettleBetweenTicks();
  PatrolActions *previousActions_ = nullptr;
  bool settingsWritten_ = false;
};

// The item text of a request, or "<none>".
std::string ItemOf(const sim::LogEntry &entry, const char *name);

}  // namespace qz::testing
