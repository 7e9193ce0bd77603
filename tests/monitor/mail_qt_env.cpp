// Gives the mail test programs one application object, so that processes and waits can deliver
// their events.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "mail_test";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
