// The finish step of an automatic download: the data file, written by the data-folder writer
// (common/datawriter.h) while the run waits, and handed to its delivery
// (download/ui/datadelivery.h) when the run ends.

#include "common/modelcode.h"
#include "download/ui/autodldlg.h"

#include "common/clock.h"
#include "common/datawriter.h"
#include "common/safefile.h"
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

Task<std::int32_t> AutoDlTalk::SaveScheduledDownload(int halfMode, int modelCode, bool firstTry,
                                                     std::int8_t &mailResult,
                                                     std::int8_t &ftpResult,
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
  if (result == kDownloadGap && firstTry) co_return result;
  if (result != kDownloadOk) {
    ShowChannelBusyForUnit(config_, &first.headerRecord, first.status);
    if (pair) ShowChannelBusyForUnit(config_, &second.headerRecord, second.status);
    if (result == kDownloadCancelled) co_return kAutoDlCancelled;
    if (result == kDownloadNoRecords || result == kDownloadNothingSent) co_return kAutoDlNoData;
    co_return result;
  }

  const std::uint32_t serial = first.headerRecord.Serial().value_or(0);
  // The battery window hears of it on its own thread.
  Show([serial, header = first.header](CAutodlDlg &window) {
    if (window.downloadedHook) window.downloadedHook(serial, header);
  });
  // The files go to the disk on the writer's thread, in this order, with copies of their own:
  // a data folder that stalls holds up neither the windows nor the patrol meanwhile.
  DataWriter &writer = GetDataWriter();
  IntegCsvLine integ;
  if (first.header.size() > 62 && first.header[62] == 0x57 && first.header[42] == 73 &&
      MakeIntegCsvLineFromHeader(first.header, config_, integ)) {
    writer.Submit(IntegCsvWrite(integ, DataSavePatienceMs(config_)));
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

  if (path.isEmpty()) co_return kAutoDlNotSaved;
  const DownloadHalf firstHalf = HalfOf(first);
  const DownloadHalf secondHalf = HalfOf(second);
  DataWrite save = DownloadedDataWrite(path, config_, serial, loggerFormat, firstHalf,
                                       pair ? &secondHalf : nullptr, halfMode);
  // The run waits for its file: a download's save is part of its result. The base unit is free.
  if (writeBegins) writeBegins(path);
  const bool written = co_await WrittenBy(writer, std::move(save));
  if (!written) co_return kAutoDlNotSaved;
  // Delivered beside the patrol once the run has ended.
  saved_ =
      SendFailEntry{path, deliveryName,
                    NarrowToCString(first.headerRecord.UnitName().value_or(std::string()), kCpAcp)};
  co_return kAutoDlOk;
}

}  // namespace qz
