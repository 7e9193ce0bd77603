// The program's logging lines (common/logcat.h, platform/platformlog.h), as QT_LOGGING_RULES
// switches them: command jobs run by the program's worker over its socket link against the
// simulator say their end in qz.protocol when its information lines are asked for, a link that
// cannot be made and a fault in the worker are warnings that need no asking, and no information
// line is written by default.
#include "common/logcat.h"
#include "download/autodllog.h"
#include "download/autodlrun.h"
#include "model/dlcommon.h"
#include "platform/devicefolder.h"
#include "platform/platformlog.h"
#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "protocol/cmdjob.h"
#include "protocol/commands.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/common/log_lines.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz {
namespace {

constexpr std::uint32_t kBase = 0x009A0001;   // the sample network's base unit
constexpr std::int32_t kAbsent = 0x009A0777;  // no unit of this serial is connected

// A command that fails in its own code with a C++ exception, on a link that has been opened.
class ThrowingCommand : public CmdBase {
 public:
  explicit ThrowingCommand(std::int32_t link) : CmdBase(link, "THROW", 0) {}
  int Prepare() override { throw std::runtime_error("prepared nothing"); }
};

// The owner of a job: keeps the end code it is told.
class EndCode : public QObject {
 public:
  int failed = -1;

 protected:
  bool event(QEvent *e) override {
    if (e->type() != JobEndedEventType()) return QObject::event(e);
    failed = static_cast<CmdJobEvent *>(e)->value();
    return true;
  }
};

// A TCP port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ProgramLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qzlogXXXXXX";
    folder_ = ::mkdtemp(name);
    link_ = std::make_unique<SocketLink>(folder_);
    SetLinkForTesting(link_.get());
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(QZ_SAMPLE_SCENARIO, scenario, error)) << error;
    sim_ = std::make_unique<sim::Simulator>(scenario);
    ASSERT_TRUE(sim_->Start(folder_, &error)) << error;
  }
  void TearDown() override {
    sim_.reset();
    SetLinkForTesting(nullptr);
    link_.reset();
    std::filesystem::remove_all(folder_);
  }

  struct Job {
    const char *what;
    std::function<CmdPtr()> command;
    int failed;                   // the job's end code: commands that failed
    std::string warningCategory;  // a warning expected there (none when empty)
    std::string warning;          // ... that contains this
    std::string platformWarning;  // a qz.platform warning expected (none when empty)
  };
  std::vector<Job> Jobs() const {
    const int port = ClosedPort();
    const std::string lock = UsbDevicePath(folder_, kBase) + ".lock";
    return {
        {"the base unit answers", [] { return MakeRRUST(static_cast<std::int32_t>(kBase), 1); }, 0,
         "", "", ""},
        // The connection-error window names a base unit that is not there: no warning.
        {"no unit of the serial is there", [] { return MakeRRUST(kAbsent, 0); }, 1, "", "", ""},
        {"nothing listens at the LAN address",
         [port] {
           CmdPtr cmd = MakeRRUST(0, 0);
           cmd->lanAddress = "127.0.0.1";
           cmd->lanPort = port;
           cmd->lanText = "link-text-secret";
           return cmd;
         },
         1, "qz.protocol",
         "LAN 127.0.0.1:" + std::to_string(port) + ": the link cannot be opened for RRUST",
         "127.0.0.1:" + std::to_string(port) + " cannot be reached: connect: Connection refused"},
        {"the command's own code throws",
         [] { return std::make_shared<ThrowingCommand>(static_cast<std::int32_t>(kBase)); }, 1,
         "qz.protocol", "command job (THROW): fault while running: prepared nothing", ""},
        // Last: it leaves the unit's lock unusable.
        {"the unit's lock cannot be made",
         [lock] {
           std::filesystem::remove(lock);
           std::filesystem::create_directory(lock);
           return MakeRRUST(static_cast<std::int32_t>(kBase), 0);
         },
         1, "qz.protocol",
         "USB 009A0001: the link cannot be opened for RRUST (link result -5 after 3 tries)",
         UsbDevicePath(folder_, kBase) + " cannot be opened: its lock: Is a directory"},
    };
  }

  std::string folder_;
  std::unique_ptr<SocketLink> link_;
  std::unique_ptr<sim::Simulator> sim_;
};

// With qz.protocol's information lines asked for, each job says its end and its end code; what
// failed where no window shows why is a warning, and the link text stays out of every line.
TEST_F(ProgramLog, ACommandJobSaysItsEndWhenAskedAndWarnsOfWhatFailed) {
  test::ScopedLogRules rules(QStringLiteral("qz.protocol.info=true"));
  for (const Job &c : Jobs()) {
    SCOPED_TRACE(c.what);
    test::LogLines log;
    const CmdPtr command = c.command();
    EndCode owner;
    CmdJob job;
    AddCommand(job, command);
    job.owner = &owner;
    ASSERT_TRUE(StartCmdJob(job));
    ASSERT_TRUE(WaitForCmdJob(job, 30000));
    EXPECT_EQ(owner.failed, c.failed);  // what the line names is what the owner is told
    const std::string end =
        "command job (" + command->name + ") ended, failed commands: " + std::to_string(c.failed);
    const std::vector<test::LogLine> ends = log.Find("qz.protocol", end);
    ASSERT_EQ(ends.size(), 1u) << end;
    EXPECT_EQ(ends[0].type, QtInfoMsg);
    if (!c.warning.empty()) {
      const std::vector<test::LogLine> warned = log.Find(c.warningCategory, c.warning);
      ASSERT_EQ(warned.size(), 1u) << c.warning;
      EXPECT_EQ(warned[0].type, QtWarningMsg);
    }
    const std::vector<test::LogLine> platform = log.Find("qz.platform", "");
    if (c.platformWarning.empty()) {
      EXPECT_TRUE(platform.empty()) << platform[0].text;
    } else {
      ASSERT_FALSE(platform.empty());
      EXPECT_EQ(platform[0].type, QtWarningMsg);
      EXPECT_NE(platform[0].text.find(c.platformWarning), std::string::npos) << platform[0].text;
    }
    for (const test::LogLine &line : log.Taken()) {
      EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
      if (c.warning.empty() && c.platformWarning.empty()) {
        EXPECT_NE(line.type, QtWarningMsg) << line.category << ": " << line.text;
      }
    }
  }
}

// As the program starts without QT_LOGGING_RULES: every category writes its warnings and none
// its information or debug lines; the jobs' warnings still come, their end lines do not.
TEST_F(ProgramLog, OnlyWarningsAreOnByDefault) {
  if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES is set";
  const QLoggingCategory *categories[] = {&lcPlatform(), &lcCommon(), &lcProtocol(), &lcModel(),
                                          &lcPatrol(),   &lcApp(),    &lcDownload(), &lcMonitor(),
                                          &lcWarnLog(),  &lcMail(),   &lcFtp(),      &lcSound()};
  for (const QLoggingCategory *category : categories) {
    SCOPED_TRACE(category->categoryName());
    EXPECT_EQ(std::string(category->categoryName()).rfind("qz.", 0), 0u);
    EXPECT_TRUE(category->isWarningEnabled());
    EXPECT_FALSE(category->isInfoEnabled());
    EXPECT_FALSE(category->isDebugEnabled());
  }
  for (const Job &c : Jobs()) {
    SCOPED_TRACE(c.what);
    test::LogLines log;
    CmdJob job;
    AddCommand(job, c.command());
    ASSERT_TRUE(StartCmdJob(job));
    ASSERT_TRUE(WaitForCmdJob(job, 30000));
    for (const test::LogLine &line : log.Taken()) {
      EXPECT_EQ(line.type, QtWarningMsg) << line.category << ": " << line.text;
    }
    EXPECT_TRUE(log.Find("qz.protocol", "ended, failed commands").empty());
    if (!c.warning.empty()) {
      EXPECT_EQ(log.Find(c.warningCategory, c.warning).size(), 1u);
    }
  }
}

// A USB device folder whose socket paths do not fit a socket address: the link says so.
// An automatic download that failed (a frame cut short, a wrong check sum, a dropped link) is a
// warning of qz.download that names the unit, its serial, the code and what it means; one that
// went is an information line alone.
TEST(DownloadLog, AFailedAutomaticDownloadIsOneWarningLine) {
  test::LogLines lines;
  LogAutoDownloadResult(QStringLiteral("ROOM1"), 0x00B80001, kDownloadFailed);
  LogAutoDownloadResult(QStringLiteral("ROOM2"), 0x00B80002, kAutoDlOk);
  std::vector<test::LogLine> warnings;
  for (const test::LogLine &line : lines.Taken())
    if (line.category == "qz.download" && line.type == QtWarningMsg) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text,
            "automatic download of ROOM1 (00b80001) failed (-9): the download command failed (a "
            "frame cut short, a wrong check sum or a dropped link)");
}

TEST(PlatformLog, ADevicePathTooLongForASocketIsAWarning) {
  const std::string folder = "/tmp/" + std::string(120, 'x');
  SocketLink link(folder);
  test::LogLines log;
  EXPECT_EQ(link.QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kBase)), kLinkOpenFailed);
  const std::vector<test::LogLine> lines = log.Find("qz.platform", "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, QtWarningMsg);
  EXPECT_EQ(lines[0].text,
            UsbDevicePath(folder, kBase) + " cannot be opened: the path is too long for a socket");
}

}  // namespace
}  // namespace qz
