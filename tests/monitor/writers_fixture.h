#pragma once
// The writers of the monitoring side under a root folder of the test's own: the log folders
// made, the warning mails handed to a recording stand-in for the mail helper.

#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "tests/monitor/mail_fixture.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace qz::test {

class MonitorWritersTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(Root() + "/log"));
    ASSERT_TRUE(QDir().mkpath(Root() + "/log_auto_save"));
    helper_ = std::make_unique<ScopedMailHelperPath>(MakeFakeHelper(Tmp()));
    runnerScope_ = std::make_unique<ScopedMailHelperRunner>(&runner_);
  }
  void TearDown() override {
    runnerScope_.reset();
    helper_.reset();
    MonTest::TearDown();
  }

  // The warning settings with one destination and a mail server on 127.0.0.1.
  static PrmNetConfig MailConfig() {
    PrmNetConfig config = WarnConfig();
    for (const char *key : {"TO2", "TO3", "TO4"}) SetWarpItem(config, key, QString());
    config.GetNSRV()->paramMap["SMTPSV"] = TextToItemBytes("127.0.0.1");
    config.GetNSRV()->paramMap["FROM"] = TextToItemBytes("logger@example.jp");
    return config;
  }

  RecordingMailRunner runner_;
  std::unique_ptr<ScopedMailHelperPath> helper_;
  std::unique_ptr<ScopedMailHelperRunner> runnerScope_;
};

}  // namespace qz::test
