#pragma once
// The suite set-up of the tests that send through the real helper (qz800mail) to the local mail
// servers (local_servers.h): the servers are started once for the suite and stopped after it;
// each test runs in a temporary home of its own, with the servers' events of earlier tests
// taken, the helper installed and the mail work folder made.

#include "monitor/mailjob.h"
#include "tests/common/home_fixture.h"
#include "tests/monitor/local_servers.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace qz::test {

class LocalMailSuite : public qz::testing::TempHome {
 protected:
  enum class WorkFolder { kMade, kLeft };
  // With kLeft the test makes the mail work folder itself (where it put the documents folder).
  explicit LocalMailSuite(WorkFolder workFolder = WorkFolder::kMade) : workFolder_(workFolder) {}

  // The servers with their own test account. A suite with an account (or TLS) of its own
  // starts them from its own SetUpTestSuite with StartServers.
  static void SetUpTestSuite() {
    servers_ = new LocalMailServers;
    started_ = servers_->Start();
  }
  static void StartServers(const QString &user, const QString &password,
                           const TestCertificates *certificates = nullptr) {
    servers_ = new LocalMailServers;
    started_ = servers_->Start(user, password, certificates);
  }
  static void TearDownTestSuite() {
    if (servers_ != nullptr) servers_->Stop();
    delete servers_;
    servers_ = nullptr;
    started_ = false;
  }

  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(started_) << "the local mail servers did not start";
    servers_->NewEvents();
    helper_ = std::make_unique<ScopedMailHelperPath>(QStringLiteral(QZ800MAIL_PATH));
    if (workFolder_ == WorkFolder::kMade) folder_ = MailTempFolder();
  }
  void TearDown() override {
    helper_.reset();
    TempHome::TearDown();
  }

  static LocalMailServers &Servers() { return *servers_; }
  // Whether the suite's servers (and what they need) were started: false before its set-up.
  static bool Started() { return started_; }

  std::unique_ptr<ScopedMailHelperPath> helper_;
  // The mail work folder, with a trailing "/" (kMade).
  QString folder_;

 private:
  static inline LocalMailServers *servers_ = nullptr;
  static inline bool started_ = false;
  const WorkFolder workFolder_;
};

}  // namespace qz::test
