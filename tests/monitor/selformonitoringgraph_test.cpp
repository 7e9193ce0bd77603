/*
 * Drives the dialog that chooses which units of one group appear in the monitoring graph. MonNet
 * builds the unit tree and settings, and a RecordingMessageBox collects the dialog's messages
 * instead of showing them. OK saves the checked units to the group's selection file in tree order,
 * by name, number and serial, unless too many units are checked or the save fails. In those cases
 * a message is recorded, the old file stays and the dialog is not accepted. Reopening the dialog
 * reads the file back to set the check marks.
 */
#include "monitor/ui/selformonitoringgraph.h"

#include "common/msgbox.h"
#include "common/resstring.h"
#include "monitor/monselfile.h"
#include "tests/monitor/monfixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

#include <unistd.h>

namespace qz {
namespace {

using test::MonNet;

// Built from the same two bytes as the group added in SetUp, so the dialog and the selection file
// refer to that group.
const GroupId kGroup = MakeGroupId(0x51, 0x52);

class SelDialogTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // Units added later join this group until a test adds another group.
    group_ = net_.AddGroup("GROUP1", 0x51, 0x52);
  }
  void TearDown() override {
    if (!locked_.isEmpty()) {
      // The immutable flag and write permission are given back so the temporary folder can be
      // removed.
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked_});
      QFile::setPermissions(locked_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    MonTest::TearDown();
  }

  void AddLuxUnits(int count) {
    // Units are numbered 1, 3, 5 and so on.
    for (int i = 0; i < count; ++i) net_.AddUnit("852", "LUX" + std::to_string(i), 1 + 2 * i);
  }

  std::unique_ptr<SelForMonitoringGraph> Open() {
    auto dialog = std::make_unique<SelForMonitoringGraph>();
    // The dialog reads the group's selection file here, so every Open sees what the last OK saved.
    dialog->SetData(net_.tree, net_.config, kGroup);
    return dialog;
  }

  static int Checked(const SelForMonitoringGraph &d) {
    int n = 0;
    for (const SelUnitEntry &e : d.Entries()) n += e.checked ? 1 : 0;
    return n;
  }

  // Sets the tree item's check box; Checked reads the dialog's entries, so tests that use both
  // also check that a tree check reaches the entries.
  static void Check(SelForMonitoringGraph &d, int index, bool on) {
    d.Tree()->topLevelItem(index)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }

  QByteArray FileBytes() {
    QFile f(MonitorSelectionPath(kGroup));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
  }

  // Makes the selection folder refuse new files; false when this system cannot.
  bool LockFolder() {
    locked_ = Root() + QStringLiteral("/reginf");
    // Permission bits alone do not stop root, so for root the folder is also made immutable.
    QFile::setPermissions(locked_, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() == 0)
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked_});
    QFile probe(locked_ + QStringLiteral("/probe"));
    // If the probe file can be created, the folder is still writable; the probe is removed and the
    // caller skips the test.
    if (probe.open(QIODevice::WriteOnly)) {
      probe.close();
      probe.remove();
      return false;
    }
    return true;
  }

  MonNet net_;
  int group_ = 0;
  RecordingMessageBox boxes_;
  // Declared after boxes_, so the recorder exists when the scope installs it and is destroyed
  // after the scope.
  ScopedMessageBoxService scopedBoxes_{&boxes_};
  QString locked_;
};

TEST_F(SelDialogTest, DefaultChoiceStaysBelowThirtyTwoAreas) {
  AddLuxUnits(11);
  auto dialog = Open();
  ASSERT_EQ(dialog->Tree()->topLevelItemCount(), 11);
  // With no selection file, the first 10 of the 11 units start checked.
  EXPECT_EQ(Checked(*dialog), 10);
  EXPECT_EQ(dialog->Tree()->topLevelItem(10)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("groupName"))->text(),
            QStringLiteral("GROUP1"));
}

TEST_F(SelDialogTest, ThirtyThreeAreasAreRefusedAndNothingIsSaved) {
  AddLuxUnits(11);
  auto dialog = Open();
  const QByteArray before = FileBytes();
  dialog->SelectAllButton()->click();
  EXPECT_EQ(Checked(*dialog), 11);
  // All 11 units checked is over the limit, so OK must refuse the choice.
  dialog->OkButton()->click();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kTooManyMonitorUnits));
  EXPECT_EQ(FileBytes(), before);
  EXPECT_NE(dialog->result(), QDialog::Accepted);
}

TEST_F(SelDialogTest, ThirtyTwoAreasAreSavedInTreeOrder) {
  AddLuxUnits(10);
  net_.AddRelay("RELAY");
  net_.AddUnit("857", "GAS", 31);
  net_.AddGroup("NEXT", 0x61, 0x62);
  net_.AddUnit("821", "ELSEWHERE", 1);
  auto dialog = Open();
  // The relay and the unit of group NEXT are left out of the list.
  ASSERT_EQ(dialog->Tree()->topLevelItemCount(), 11);  // the relay and the next group are not
  Check(*dialog, 10, true);
  dialog->OkButton()->click();
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  std::vector<MonitorSelection> saved;
  ASSERT_TRUE(MonitorSelectionFile(kGroup).Load(saved));
  ASSERT_EQ(saved.size(), 11u);
  EXPECT_EQ(saved[10].NameText(), "GAS");
  EXPECT_EQ(saved[10].number, 31);
  // GAS is the third-last entry added to the tree, before group NEXT and its unit.
  EXPECT_EQ(saved[10].serial, net_.Serial(static_cast<int>(net_.tree.size()) - 3));

  // Opened again, the file decides the check marks.
  auto again = Open();
  // Unchecking the first unit and saving again must show on the third opening.
  Check(*again, 0, false);
  again->OkButton()->click();
  auto third = Open();
  EXPECT_EQ(third->Tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(Checked(*third), 10);
}

// Two units of one name: the one chosen is saved, by its serial, and is the one checked when the
// dialog opens again. A file that names a unit without its serial still checks by name.
TEST_F(SelDialogTest, TwoUnitsOfOneNameAreToldApartByTheirSerials) {
  const int first = net_.AddUnit("821", "TWIN", 1);
  const int second = net_.AddUnit("821", "TWIN", 2);
  auto dialog = Open();
  ASSERT_EQ(dialog->Tree()->topLevelItemCount(), 2);
  Check(*dialog, 0, false);
  Check(*dialog, 1, true);
  dialog->OkButton()->click();
  std::vector<MonitorSelection> saved;
  ASSERT_TRUE(MonitorSelectionFile(kGroup).Load(saved));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].serial, net_.Serial(second));
  EXPECT_EQ(saved[0].number, 2);
  EXPECT_EQ(saved[0].NameText(), "TWIN");
  auto again = Open();
  EXPECT_EQ(again->Tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(again->Tree()->topLevelItem(1)->checkState(0), Qt::Checked);

  // Without a serial, the entry matches units by name alone, so both TWIN units become checked.
  saved[0].serial = 0;
  ASSERT_TRUE(MonitorSelectionFile(kGroup).Save(saved));
  auto older = Open();
  EXPECT_EQ(Checked(*older), 2);
  // The serials differ, so the earlier single check depended on the serial.
  EXPECT_NE(net_.Serial(first), net_.Serial(second));
}

TEST_F(SelDialogTest, AFailedSaveKeepsTheOldFileAndTheDialog) {
  AddLuxUnits(3);
  ASSERT_TRUE(MonitorSelectionFile(kGroup).Save({}));
  const QByteArray before = FileBytes();
  auto dialog = Open();
  // An empty file checks nothing, unlike a missing file, which leads to the default choice.
  EXPECT_EQ(Checked(*dialog), 0);  // the empty file checks nothing
  dialog->SelectAllButton()->click();
  // The folder is locked after the choice is made, so only the save on OK fails.
  if (!LockFolder()) GTEST_SKIP() << "cannot make a folder read-only here";
  dialog->OkButton()->click();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kSettingsSaveFailed));
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(SelDialogTest, Screenshot) {
  AddLuxUnits(2);
  net_.AddUnit("857", "GAS", 5);
  net_.AddUnit("826", "ROOM", 7);
  net_.AddUnit("821", "STORE", 8);
  auto dialog = Open();
  int contextId = 0;
  QObject::connect(dialog.get(), &SelForMonitoringGraph::HelpRequested,
                   [&](int id) { contextId = id; });
  dialog->HelpButton()->click();
  // The help button sends this fixed context id through HelpRequested.
  EXPECT_EQ(contextId, 0x28780A);

  dialog->show();
  QApplication::processEvents();
  const QImage image = dialog->grab().toImage();
  ASSERT_FALSE(image.isNull());
  QSet<QRgb> colours;
  // Every third pixel in each direction is sampled; more than 8 distinct colours shows the dialog
  // painted more than a plain background.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8);
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/SelForMonitoringGraph.png")));
}

}  // namespace
}  // namespace qz
