// The finish step of an automatic download: the data file, its delivery and the list of files
// whose delivery failed.

#include "common/modelcode.h"
#include "download/ui/autodldlg.h"

#include "common/clock.h"
#include "common/notice.h"
#include "common/textconv.h"
#include "download/filenames.h"
#include "download/integcsv.h"
#include "download/savedata.h"
#include "model/netquery.h"
#include "model/radiodl.h"
#include "model/unitutil.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"

#include <QFile>
#include <QFileInfo>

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

bool KeepsDataFiles(const PrmNetConfig &config) {
  int keep = 0;
  if (GetItemInt("SaveDownloadFile", config.GetQZ800Prm().get(), keep) != 0) return false;
  return keep != 0;
}

bool Sent(int route, std::int8_t mail, std::int8_t ftp) {
  return (route == 0 && mail == 1) || (route == 1 && ftp == 1);
}

}  // namespace

void CAutodlDlg::AddSendFailEntry(const QString &path, const QString &deliveryName,
                                  const QString &unitName) {
  // An entry the list file cannot store is refused with its reason; its file stays on disk.
  SendFailEntry entry{path, deliveryName, unitName};
  if (!CheckSendFailEntry(entry)) return;
  sendFail_.push_back(std::move(entry));
}

int CAutodlDlg::MailDataFile(const QString &path) {
  const QString folder = MailTempFolder();
  const QString body = folder + QStringLiteral("adl_body");
  const QString result = folder + QStringLiteral("adl_log");
  const QString attach = folder + QStringLiteral("adl_attach");
  MailJob job(config_, this);
  if (!WriteAutoDlMailBody(body, QFileInfo(path).fileName())) return -21;
  if (!WriteMailLines(attach, QStringList{path})) return -22;
  const int sent = SendMail(job, kMailAutoDownload, result, body, attach, 15000);
  if (sent != kSendMailFinished) return sent;
  MailResult read;
  return ReadMailResult(job, read);
}

void CAutodlDlg::DeliverDataFile(const QString &path, const QString &deliveryName,
                                 std::int8_t &mailResult, std::int8_t &ftpResult) {
  mailResult = 0;
  ftpResult = 0;
  switch (config_.GetDownloadSendRoute()) {
    case 0:
      mailResult = static_cast<std::int8_t>(MailDataFile(path));
      break;
    case 1: {
      FtpUploader uploader(config_);
      ftpResult = static_cast<std::int8_t>(uploader.UploadFile(1, path, deliveryName));
      break;
    }
    default:
      break;
  }
}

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

  const QString listFile = SendFailFilePath();
  {
    std::vector<SendFailEntry> loaded;
    QStringList dropped;
    if (LoadSendFailList(listFile, config_, loaded, dropped)) {
      sendFail_ = loaded;
      for (const QString &line : dropped) {
        AppendNotice(QStringLiteral("SendFail.txt: %1").arg(line));
      }
    }
  }

  std::int32_t outcome = kAutoDlOk;
  const DownloadHalf firstHalf = HalfOf(first);
  const DownloadHalf secondHalf = HalfOf(second);
  if (path.isEmpty() || !SaveDownloadedData(path, config_, serial, loggerFormat, firstHalf,
                                            pair ? &secondHalf : nullptr, halfMode)) {
    outcome = kAutoDlNotSaved;
  } else {
    const QString unitName =
        NarrowToCString(first.headerRecord.UnitName().value_or(std::string()), kCpAcp);
    const int route = config_.GetDownloadSendRoute();
    const bool keep = KeepsDataFiles(config_);
    for (auto it = sendFail_.begin(); it != sendFail_.end();) {
      std::int8_t mail = 0;
      std::int8_t ftp = 0;
      DeliverDataFile(it->path, it->deliveryName, mail, ftp);
      if (Sent(route, mail, ftp)) {
        if (!keep && IsDeliverableDataFile(it->path, config_)) QFile::remove(it->path);
        it = sendFail_.erase(it);
      } else {
        ++it;
      }
    }
    DeliverDataFile(path, deliveryName, mailResult, ftpResult);
    if (route == 0 || route == 1) {
      if (Sent(route, mailResult, ftpResult)) {
        if (!keep) QFile::remove(path);
      } else {
        AddSendFailEntry(path, deliveryName, unitName);
      }
    }
  }
  WriteSendFailList(listFile, sendFail_);
  return outcome;
}

}  // namespace qz
