/*
 * Collects small rules about remote units: a battery code mapped to a level, which of the two
 * remote numbers a two-number unit's tree item or serial stands for, which of two series a
 * sub-channel feeds, and changes to time, value and model-name texts. The slot lookups build on
 * each other: GetUnitSlotBySerial finds the tree item by its hex key and hands its index to
 * GetTreeItemSlot, which reads the item's first number with LeadingDecimal. ShowChannelBusyForUnit
 * looks the record's serial up in the network configuration before raising the notice.
 */
#include "model/unitutil.h"

#include "common/modelcode.h"
#include "common/notice.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "model/netconfig.h"
#include "model/netquery.h"
#include "model/regcodec.h"
#include "protocol/recordheader.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

namespace qz {
namespace {

// A decimal number at the start of the text as the C library reads it: leading white space, an
// optional sign, then digits up to the first other character; 0 when there are none.
long long LeadingDecimal(const QString &text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Stopping once the value passes INT_MAX keeps value * 10 far from overflowing long long; e.g.
    // "  -12ab" gives -12 and "x" gives 0.
    if (value > INT_MAX) break;
  }
  return negative ? -value : value;
}

}  // namespace

void DeleteFileIfExists(const QString &path) {
  const QFileInfo info(path);
  if (info.isFile() || info.isSymLink()) QFile::remove(path);
}

int BatteryLevel(std::uint8_t code) {
  // The codes fall into bands: e.g. code 4 gives 3, code 10 gives 0 and code 16 gives -1.
  if (code <= 2) return 5;
  if (code == 3) return 4;
  if (code <= 5) return 3;
  if (code <= 7) return 2;
  if (code <= 9) return 1;
  if (code <= 15) return 0;
  return -1;
}

bool IsSecondNumberOfDualUnit(int modelCode, int index) {
  return (modelCode == kModelQz852 || modelCode == kModelQz857) && index == 2;
}

bool IsDualNumberModelText(const QString &text) {
  return text == QLatin1String("852") || text == QLatin1String("857");
}

int GetTreeItemSlot(int index, const std::vector<UnitTreeItem> &items, int number) {
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return kSlotNoItem;
  const UnitTreeItem &item = items[static_cast<std::size_t>(index)];
  if (!IsDualNumberModelText(item.kind)) return kSlotNotDual;
  // The item's number text is read only up to its first non-digit, so "120abc" counts as 120:
  // remote number 120 is slot 1, 121 is slot 2, anything else kSlotOtherNumber.
  const long long first = LeadingDecimal(item.number);
  if (number == first) return 1;
  if (number == first + 1) return 2;
  return kSlotOtherNumber;
}

int GetUnitSlotBySerial(const std::vector<UnitTreeItem> &items, std::uint32_t serial, int number) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first remote-unit item whose hex key equals the serial decides, even when its slot
    // result is negative; later items are not tried.
    if (IsRemoteModelCode(items[i].kind) && ParseHexText(items[i].key) == serial) {
      return GetTreeItemSlot(static_cast<int>(i), items, number);
    }
  }
  return kSlotNoSerial;
}

void SelectQZ852Series(bool &first, bool &second, int subChannel, std::uint32_t serial,
                       std::uint8_t kind) {
  // Both outputs are cleared first so that every return leaves them defined; sub-channels other
  // than 0 and 1 set neither.
  first = false;
  second = false;
  if (ModelCodeOf(serial) != kModelQz852 || kind != 1) return;
  if (subChannel == 0) first = true;
  if (subChannel == 1) second = true;
}

void MarkPastText(bool olderThanWeek, QString &text) {
  if (olderThanWeek) {
    text = LoadResString(StrId::kOverSevenDays);
  } else if (IsJapaneseUi()) {
    text += LoadResString(StrId::kPastMark);
  } else {
    text = LoadResString(StrId::kPastMark) + text;
  }
}

void CutAtFirstBlank(QString &text) {
  const qsizetype blank = text.indexOf(QLatin1Char(' '));
  // A blank at position 0, or no blank at all, leaves the text whole; "12.5 C" becomes "12.5".
  if (blank > 0) text.truncate(blank);
}

QString GetModelNameText(std::uint32_t serial, QString &text, std::uint8_t sensorType) {
  text = ModelNameFromSerial(serial);
  if (ModelCodeOf(serial) == kModelQz828) {
    // Only the five sensor-type bytes listed add a suffix; any other byte leaves the plain model
    // name.
    switch (sensorType) {
      case 0xA1:
        text += QLatin1String("-TC");
        break;
      case 0xA2:
        text += QLatin1String("-Pt");
        break;
      case 0xA3:
        text += QLatin1String("-mA");
        break;
      case 0xA4:
        text += QLatin1String("-V");
        break;
      case 0xA5:
        text += QLatin1String("-P");
        break;
      default:
        break;
    }
  }
  return text;
}

void ShowChannelBusyForUnit(const PrmNetConfig &config, const RecordHeader *record, int code) {
  if (!IsJapaneseUi() || code != kChannelBusyCode || record == nullptr) return;
  const auto present = record->Serial();
  if (!present) return;
  const std::uint32_t serial = *present;
  GroupInfo group;
  RemoteUnitInfo unit;
  // The group and unit names shown come from the entry that FindRemoteUnit fills; a serial it does
  // not find shows nothing.
  if (!FindRemoteUnit(config, group, serial, unit)) return;
  ShowChannelBusy(group.name.data(), unit.name.data(), kChannelBusyCode, serial);
}

}  // namespace qz
