// Gives the monitor dialog tests one application object (offscreen under CTest).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "monitor_test";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
