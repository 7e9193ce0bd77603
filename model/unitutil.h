// Small shared rules about units and their texts.
#pragma once

#include "model/unittree.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

struct RecordHeader;
class PrmNetConfig;

// Deletes the file under `path` when there is one; nothing is reported.
void DeleteFileIfExists(const QString &path);

// Battery level 5 (full) to 0 of a battery code; -1 (unknown) for codes of 16 and above.
int BatteryLevel(std::uint8_t code);

// True for the second remote number (index 2) of a QZ-852 or QZ-857 unit.
bool IsSecondNumberOfDualUnit(int modelCode, int index);

// True for the model texts of units that take two remote numbers ("852", "857").
bool IsDualNumberModelText(const QString &text);

// Results of GetTreeItemSlot and GetUnitSlotBySerial besides 1 and 2.
enum UnitSlotResult : int {
  kSlotNoItem = -1,       // the index is outside the list
  kSlotNotDual = -2,      // the item is not a two-number unit
  kSlotOtherNumber = -3,  // the remote number is neither of the item's numbers
  kSlotNoSerial = -4,     // no remote-unit item has the serial
};

// Which of the two remote numbers of the two-number unit at `index` `number` is: 1 or 2.
int GetTreeItemSlot(int index, const std::vector<UnitTreeItem> &items, int number);

// GetTreeItemSlot for the first remote-unit item whose key is the serial.
int GetUnitSlotBySerial(const std::vector<UnitTreeItem> &items, std::uint32_t serial, int number);

// For a QZ-852 reading of kind byte 1: sub-channel 0 is the illuminance series (`first`),
// sub-channel 1 the UV series (`second`). Both are false otherwise.
void SelectQZ852Series(bool &first, bool &second, int subChannel, std::uint32_t serial,
                       std::uint8_t kind);

// Marks a time text as past: string 2200 when it is older than a week, else string 2141 added
// after the text (Japanese user interface) or before it.
void MarkPastText(bool olderThanWeek, QString &text);

// Cuts the text at its first blank (a value loses its unit, a date-time its time) unless that
// blank is its first character.
void CutAtFirstBlank(QString &text);

// The model name of the serial, for a QZ-828 with the suffix of its sensor type. Sets `text`
// and returns it.
QString GetModelNameText(std::uint32_t serial, QString &text, std::uint8_t sensorType);

// ShowChannelBusy for the registered unit whose serial the record header holds (bytes 36-39);
// nothing without a header, for other codes, or when the unit is not registered.
void ShowChannelBusyForUnit(const PrmNetConfig &config, const RecordHeader *record, int code);

}  // namespace qz
