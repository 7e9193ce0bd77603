// The delivery of a downloaded data file by mail, with a stand-in for the mail helper that
// records what it was started with.

#include "download/ui/datadelivery.h"
#include "common/folders.h"
#include "model/netconfig.h"
#include "monitor/mailjob.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/mail_fixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

class DataFileDeliveryTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QDir().mkpath(GetLogFolder()));
    helper_ = std::make_unique<ScopedMailHelperPath>(test::MakeFakeHelper(Tmp()));
    runnerScope_ = std::make_unique<ScopedMailHelperRunner>(&runner_);
  }
  void TearDown() override {
    EXPECT_TRUE(test::SettleBackgroundWork(10s));
    runnerScope_.reset();
    helper_.reset();
    TempHome::TearDown();
  }

  // Data files go by mail to one address and stay on the disk; a network of a few hundred units.
  static PrmNetConfig MailDeliveryConfig() {
    PrmNetConfig config;
    test::SetItem(config.GetQZ800Prm().get(), "SendDownloadFile", "1");
    test::SetItem(config.GetQZ800Prm().get(), "SaveDownloadFile", "1");
    test::SetItem(config.GetSUCP().get(), "ROUTE", "0");
    test::SetItem(config.GetSUCP().get(), "TO1", "data@example.jp");
    test::SetItem(config.GetNSRV().get(), "SMTPSV", "127.0.0.1");
    test::SetItem(config.GetNSRV().get(), "FROM", "logger@example.jp");
    std::vector<GroupInfo> groups(4);
    for (GroupInfo &group : groups) group.units.resize(100);
    config.AssignGroupList(std::move(groups));
    return config;
  }

  test::RecordingMailRunner runner_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
};

// A delivery keeps the settings records of its hand-over, shared with its mail, and makes no
// copy of the network: a reload after the hand-over changes neither the sender nor the address.
TEST_F(DataFileDeliveryTest, AMailedFileKeepsTheSettingsOfItsHandOverWithoutACopyOfTheNetwork) {
  PrmNetConfig config = MailDeliveryConfig();
  const QString file = Tmp() + QStringLiteral("/ROOM1_20240506.lgr");
  ASSERT_TRUE(test::WriteAll(file, QByteArray(512, 'd')));
  DataFileDelivery delivery;
  std::optional<std::int8_t> mailed;
  const std::uint64_t before = PrmNetConfig::CopiesMade();
  delivery.Start(config, file, QStringLiteral("ROOM1_20240506.lgr"), QStringLiteral("ROOM1"),
                 [&](std::int8_t mail, std::int8_t) { mailed = mail; });
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  // A reload right after the hand-over.
  test::SetItem(config.GetNSRV().get(), "FROM", "changed@example.jp");
  test::SetItem(config.GetSUCP().get(), "TO1", "elsewhere@example.jp");
  config.AssignGroupList({});
  ASSERT_TRUE(test::WaitUntil([&] { return mailed.has_value(); }, 10s, test::kTestClockStands));
  EXPECT_EQ(*mailed, kMailSent);
  ASSERT_EQ(runner_.calls.size(), 1u);
  const QByteArray params = runner_.calls[0].paramFile;
  EXPECT_TRUE(params.contains("logger@example.jp")) << params.toStdString();
  EXPECT_TRUE(params.contains("data@example.jp"));
  EXPECT_FALSE(params.contains("changed@example.jp"));
  EXPECT_FALSE(params.contains("elsewhere@example.jp"));
  ASSERT_TRUE(test::WaitUntil([&] { return !delivery.Busy(); }, 10s, test::kTestClockStands));
  EXPECT_EQ(PrmNetConfig::CopiesMade() - before, 0u);
  EXPECT_TRUE(delivery.List().empty());
}

}  // namespace
}  // namespace qz
