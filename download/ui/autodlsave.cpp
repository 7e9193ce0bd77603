// The finish step of an automatic download: the data file, handed to its delivery
// (download/ui/datadelivery.h) when the run ends.

#include "common/modelcode.h"
#include "download/ui/autodldlg.h"

#include "common/clock.h"
#include "common/textconv.h"
#include "download/filenames.h"
#include "download/integcsv.h"
#include "download/savedata.h"
#include "model/netquery.h"
#include "model/radiodl.h"
#include "model/unitutil.h"

namespace qz {
namespace {

DownloadHalf HalfOf(const DownloadFields &fields) {
  DownloadHalf half;
  half.header = fields.header;
  half.data = fields.data;
  half.start = fields.firstTime;
  half.newest = fields.newestTime;
  return half;
}

}  // namespace

std::int32_t CAutodlDlg::SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                               std::int8_t &mailResult, std::int8_t &ftpResult,
                                               std::uint16_t &lastDataNumber) {
  mailResult = 0;
  ftpResult = 0;
  const bool pair = (modelCode == kModelQz852 || modelCode == kModelQz857) && halfMode == 2;
  DownloadFields first;
  DownloadFields second;
  DownloadResult result;
  if (pair) {
    result = FinishRadioDownloadPair(session_, PairPart::kFirst, first, previousTime_, firstTry);
    if (result == kDownloadOk) {
      result =
          FinishRadioDownloadPair(session_, PairPart::kSecond, second, previousTime_, firstTry);
    }
  } else {
    result = FinishRadioDownload(session_, first, previousTime_, firstTry);
  }
  if (result == kDownloadGap && firstTry) return result;
  if (result != kDownloadOk) {
    ShowChannelBusyForUnit(config_, &first.headerRecord, first.status);
    if (pair) ShowChannelBusyForUnit(config_, &second.headerRecord, second.status);
    if (result == kDownloadCancelled) return kAutoDlCancelled;
    if (result == kDownloadNoRecords || result == kDownloadNothingSent) return kAutoDlNoData;
    return result;
  }

  const std::uint32_t serial = first.headerRecord.Serial().value_or(0);
  if (downloadedHook) downloadedHook(serial, first.header);
  if (first.header.size() > 62 && first.header[62] == 0x57 && first.header[42] == 73) {
    AppendIntegCsvFromHeader(first.header, config_);
  }
  int kind = first.headerRecord.Kind1().value_or(0);
  if (modelCode == kModelQz852) kind = 73;
  if (modelCode == kModelQz857) kind = 66;

  const bool loggerFormat = IsOldDownloadFormat(config_);
  QString deliveryName;
  QString basePath;
  MakeDownloadFileName(config_, serial, NowSeconds(), &deliveryName, basePath);
  const QString path =
      basePath.isEmpty() ? QString() : MakeDataFilePath(basePath, kind, loggerFormat);
  lastDataNumber = first.headerRecord.NewestDataNumber().value_or(0);

  std::int32_t outcome = kAutoDlOk;
  const DownloadHalf firstHalf = HalfOf(first);
  const DownloadHalf secondHalf = HalfOf(second);
  if (path.isEmpty() || !SaveDownloadedData(path, config_, serial, loggerFormat, firstHalf,
                                            pair ? &secondHalf : nullptr, halfMode)) {
    outcome = kAutoDlNotSaved;
  } else {
    // Delivered beside the patrol once the run has ended.
    saved_ = SendFailEntry{
        path, deliveryName,
        NarrowToCString(first.headerRecord.UnitName().value_or(std::string()), kCpAcp)};
  }
  return outcome;
}

}  // namespace qz
