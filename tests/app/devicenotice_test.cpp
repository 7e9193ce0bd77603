// A USB device folder that is not private to the user is named in the message window, once,
// with why it is not used, and the program talks to nothing in it.

#include "app/mainview.h"
#include "app/msgdlg.h"
#include "common/resstring.h"
#include "platform/qvlink.h"
#include "tests/app/app_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <thread>

namespace qz::testing {
namespace {

class DeviceFolderNoticeTest : public AppFixture {};

TEST_F(DeviceFolderNoticeTest, AFolderOthersMayWriteIntoIsNamedOnceAndNotUsed) {
  WriteSampleSettings();
  sim::Simulator &sim = StartSimulator();
  // Made open to all once the simulator serves in it.
  ASSERT_EQ(::chmod(QFile::encodeName(UsbFolder()).constData(), 0777), 0);
  CQz800wMngView *view = StartApp().MainView();
  // The link looks for base units from the threads of the commands, and again at every pass.
  std::uint32_t serials[4] = {};
  std::thread([&] { EXPECT_EQ(Link().QvQZ800_GetSerial(serials, 4, 1280, 1), 0); }).join();
  EXPECT_EQ(Link().QvQZ800_OpenUSBComm(static_cast<std::int32_t>(kSampleBaseSerial)),
            kLinkOpenFailed);
  QCoreApplication::processEvents();
  const QString named = QStringLiteral(
                            "USB 機器のフォルダ %1 を使用しません（ほかのユーザーも書き込め"
                            "ます）。接続は行いません。このユーザーだけが書き込める、"
                            "このユーザーのフォルダにしてください。")
                            .arg(QDir::toNativeSeparators(UsbFolder()));
  const QString text = view->MessageWindow()->Text();
  EXPECT_EQ(text.count(named), 1) << text.toStdString();
  // Not a request reached the unit in it.
  EXPECT_TRUE(sim.RequestLog().empty());
}

}  // namespace
}  // namespace qz::testing
