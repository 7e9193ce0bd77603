// The USB remote-unit library against a scripted peer on a serial port of the port folder.

#include "platform/usbunit.h"
#include "tests/platform/scriptedport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qz {
namespace {

using test::ScriptedPort;

// Serial the scripted peer reports in its identity reply; the library calls below address the unit
// by this same value.
constexpr std::uint32_t kSerial = 0x00C00011;  // QZ-852

class UsbUnitLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char name[] = "/tmp/qzcomXXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    // The scripted port is started in this folder, and QZ800_COM_DIR below is set to the same
    // path.
    folder_ = name;
    ::setenv("QZ800_COM_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    // Stop runs here again after the loop's own Stop, and before the port's folder is removed.
    port_.Stop();
    ::unsetenv("QZ800_COM_DIR");
    std::filesystem::remove_all(folder_);
  }
  // A QZ-852 on port 2 whose record count and record data replies carry `status`.
  void Serve(std::int32_t status) {
    ASSERT_TRUE(port_.Start(folder_, 2, [status](std::uint8_t command, std::uint32_t) {
      if (command == 'I')
        return ScriptedPort::Reply(0, ScriptedPort::Identity(kSerial, kQz852ProductCode, 0x60));
      if (command == 'N' || command == 'D') return ScriptedPort::Reply(status);
      // Other commands get -4, the same status the table expects to come back as kUsbRefused.
      return ScriptedPort::Reply(-4);
    }));
  }

  std::string folder_;
  ScriptedPort port_;
};

TEST_F(UsbUnitLibraryTest, OnlyTheLinksOwnStatusesArePassedOn) {
  struct Case {
    std::int32_t status;
    int result;
  } cases[] = {
      {594011, kUsbBadReply},  {1, kUsbBadReply},   {-1, kUsbBadReply},
      {-2, kUsbBadReply},      {-15, kUsbBadReply}, {INT_MIN, kUsbBadReply},
      {INT_MAX, kUsbBadReply}, {-4, kUsbRefused},   {-31, kUsbNoRecords},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    Serve(c.status);
    std::vector<std::uint16_t> r1(16), r2(16), r3(16), r4(16);
    std::uint8_t table[192] = {};
    EXPECT_EQ(QvQZ852Com_GetRecData(kSerial, r1.data(), r2.data(), r3.data(), r4.data(), 16, table,
                                    sizeof table, 0),
              c.result);
    // Preset to a known value so the test can see that a failing call leaves the count untouched.
    std::int32_t count = 7;
    EXPECT_EQ(QvQZ852Com_GetRecNum(kSerial, &count), c.result);
    EXPECT_EQ(count, 7);
    // Frees port 2 so the next case can serve its own status there.
    port_.Stop();
  }
}

}  // namespace
}  // namespace qz
