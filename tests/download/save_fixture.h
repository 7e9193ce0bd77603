#pragma once
// The saves of a downloaded unit into the data and text folders of a sample network under a
// root folder of the test's own, for the tests of what the save's writers meet on the disk.

#include "common/clock.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/textconv.h"
#include "download/savedata.h"
#include "tests/common/home_fixture.h"
#include "tests/download/writers_fixture.h"
#include "tests/model/netfixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstring>

namespace qz::test {

// A temperature-and-humidity header of four records, as a download of ROOM1 brings it.
inline DownloadHalf RoomHalf() {
  Bytes h(128, 0);
  h[0] = 60;
  h[30] = 8;
  h[34] = 100;
  h[42] = 13;
  h[43] = 208;
  std::memcpy(h.data() + 52, "HDRNAME", 7);
  h[62] = 0x5C;
  DownloadHalf half;
  half.header = h;
  half.data = ToBytes(Series(4, 1200, 1));
  half.start = 1'700'000'000;
  half.newest = -1;
  return half;
}

class DownloadSaveTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = Tmp() + QStringLiteral("/root");
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root_);
    ASSERT_TRUE(QDir().mkpath(root_));
    CreateDataFolders();
    config_ = SampleConfig();
    config_.GetQZ800Prm()->paramMap["DownloadSaveDir"] =
        TextToItemBytes(WideToAnsi(root_ + "/data"));
    config_.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] =
        TextToItemBytes(WideToAnsi(root_ + "/texts"));
    ASSERT_TRUE(QDir().mkpath(root_ + "/data/OFFICE/ROOM1"));
    ASSERT_TRUE(QDir().mkpath(root_ + "/texts/OFFICE/ROOM1"));
  }
  bool Save(const QString &path) {
    return SaveDownloadedData(path, config_, kRoom, false, RoomHalf(), nullptr, 0);
  }

  QString root_;
  PrmNetConfig config_;
  TestClock clock_{1'717'000'000};
  ScopedClock scope_{&clock_};
};

}  // namespace qz::test
