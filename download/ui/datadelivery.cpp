#include "download/ui/datadelivery.h"

#include "common/datawriter.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/safefile.h"
#include "download/savedata.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qz {
namespace {

bool KeepsDataFiles(const PrmNetConfig &config) {
  int keep = 0;
  if (GetItemInt("SaveDownloadFile", config.GetQZ800Prm().get(), keep) != 0) return false;
  return keep != 0;
}

// A delivered data file leaves the data folder through the data-folder writer, in order with the
// other writes there.
void RemoveDataFile(const PrmNetConfig &config, const QString &path) {
  GetDataWriter().Remove(path, DataSavePatienceMs(config), [path](bool removed) {
    if (!removed) qCWarning(lcDownload) << "delivered data file not removed:" << path;
  });
}

bool Sent(int route, std::int8_t mail, std::int8_t ftp) {
  return (route == 0 && mail == 1) || (route == 1 && ftp == 1);
}

// What one hand-over delivers.
struct Delivery {
  // The settings records alone (SendingSettingsOf), shared by the files' sends: no copy of the
  // network for a delivery.
  std::shared_ptr<const PrmNetConfig> config;
  SendFailEntry file;
  std::vector<SendFailEntry> list;
  std::size_t next = 0;
  DataFileDelivery::Finished finished;
  std::function<void()> ended;
};

}  // namespace

struct DataFileDelivery::Lane {
  StepQueue steps;
  MailSendJob mail;
  FtpUploadJob ftp;
  std::vector<SendFailEntry> list;

  using Delivered = std::function<void(std::int8_t mail, std::int8_t ftp, const QString &server)>;
  // Delivers one file by the route of the settings.
  void DeliverOne(const std::shared_ptr<const PrmNetConfig> &settings, const SendFailEntry &entry,
                  Delivered delivered);
  // Delivers the next file of the list, or, after the list, the new one.
  void Next(const std::shared_ptr<Delivery> &delivery);
  void NewFileDelivered(const std::shared_ptr<Delivery> &delivery, std::int8_t mail,
                        std::int8_t ftp, const QString &server);
};

void DataFileDelivery::Lane::DeliverOne(const std::shared_ptr<const PrmNetConfig> &settings,
                                        const SendFailEntry &entry, Delivered delivered) {
  const PrmNetConfig &config = *settings;
  switch (config.GetDownloadSendRoute()) {
    case 0: {
      // Paths alone: the send writes the body and the attachment list on its own thread.
      const QString folder = MailWorkPath();
      const QString body = folder + QStringLiteral("adl_body");
      const QString result = folder + QStringLiteral("adl_log");
      const QString attach = folder + QStringLiteral("adl_attach");
      MailJob job(settings);
      QByteArray attachList;
      if (!MailLinesBytes(QStringList{entry.path}, attachList)) {
        delivered(kMailAttachListFailed, 0, QString());
        return;
      }
      std::vector<MailWorkFile> files{
          {body, AutoDlMailBodyBytes(QFileInfo(entry.path).fileName()), kMailBodyFailed},
          {attach, attachList, kMailAttachListFailed}};
      mail.Start(
          job, kMailAutoDownload, result, body, attach, static_cast<unsigned>(kMailHelperWaitMs),
          [this, delivered](int sent) {
            MailResult read;
            const int code = sent == kSendMailFinished ? ReadMailResult(mail.Job(), read) : sent;
            delivered(static_cast<std::int8_t>(code), 0, MailResultServer(mail.Job(), read));
          },
          std::move(files));
      return;
    }
    case 1:
      ftp.Start(config, 1, entry.path, entry.deliveryName, [this, delivered](int result) {
        delivered(0, static_cast<std::int8_t>(result), ftp.Server());
      });
      return;
    default:
      delivered(0, 0, QString());
      return;
  }
}

void DataFileDelivery::Lane::Next(const std::shared_ptr<Delivery> &delivery) {
  if (delivery->next < delivery->list.size()) {
    const SendFailEntry entry = delivery->list[delivery->next];
    DeliverOne(delivery->config, entry,
               [this, delivery, entry](std::int8_t mail, std::int8_t ftp, const QString &) {
                 const int route = delivery->config->GetDownloadSendRoute();
                 if (Sent(route, mail, ftp)) {
                   if (!KeepsDataFiles(*delivery->config) &&
                       IsDeliverableDataFile(entry.path, *delivery->config))
                     RemoveDataFile(*delivery->config, entry.path);
                   delivery->list.erase(delivery->list.begin() +
                                        static_cast<std::ptrdiff_t>(delivery->next));
                 } else {
                   ++delivery->next;
                 }
                 Next(delivery);
               });
    return;
  }
  DeliverOne(delivery->config, delivery->file,
             [this, delivery](std::int8_t mail, std::int8_t ftp, const QString &server) {
               NewFileDelivered(delivery, mail, ftp, server);
             });
}

void DataFileDelivery::Lane::NewFileDelivered(const std::shared_ptr<Delivery> &delivery,
                                              std::int8_t mail, std::int8_t ftp,
                                              const QString &server) {
  const int route = delivery->config->GetDownloadSendRoute();
  const SendFailEntry &file = delivery->file;
  if (route == 0 || route == 1) {
    if (Sent(route, mail, ftp)) {
      if (!KeepsDataFiles(*delivery->config)) RemoveDataFile(*delivery->config, file.path);
    } else {
      const int code = route == 0 ? mail : ftp;
      qCWarning(lcDownload) << "delivery of" << file.path << "failed with" << code;
      // The failure and its cause in one report: the cause under the failure it explains.
      QString failed = FillResText(route == 0 ? StrId::kAutoDlMailFailed : StrId::kAutoDlFtpFailed,
                                   {QString::number(code), QDir::toNativeSeparators(file.path)});
      const QString cause =
          route == 0 ? MailFailureCause(code, server) : FtpFailureCause(code, server);
      if (!cause.isEmpty()) failed += QLatin1Char('\n') + cause;
      AppendNotice(failed);
      // An entry the list file cannot store is refused with its reason; its file stays on disk.
      if (CheckSendFailEntry(file)) delivery->list.push_back(file);
    }
  }
  list = delivery->list;
  // The list goes to the disk after the removals, through the data-folder writer; the next
  // delivery, which reads it, starts once it is there.
  const QString listFile = SendFailFilePath();
  DataWrite write;
  write.path = listFile;
  write.patienceMs = DataSavePatienceMs(*delivery->config);
  write.run = [listFile, entries = delivery->list] {
    return WriteSendFailListFile(listFile, entries);
  };
  write.done = [listFile, ended = delivery->ended](bool written) {
    if (!written) ReportSaveFailure(listFile);
    ended();
  };
  GetDataWriter().Submit(std::move(write));
  const DataFileDelivery::Finished finished = delivery->finished;
  if (finished) finished(mail, ftp);
}

DataFileDelivery::DataFileDelivery() : lane_(std::make_shared<Lane>()) {}

DataFileDelivery::~DataFileDelivery() = default;

void DataFileDelivery::Start(const PrmNetConfig &config, const QString &path,
                             const QString &deliveryName, const QString &unitName,
                             Finished finished) {
  auto delivery = std::make_shared<Delivery>();
  delivery->config = SendingSettingsOf(config);
  delivery->file = {path, deliveryName, unitName};
  delivery->finished = std::move(finished);
  const std::weak_ptr<Lane> weak = lane_;
  lane_->steps.Add([weak, delivery](std::function<void()> ended) {
    const std::shared_ptr<Lane> lane = weak.lock();
    if (!lane) return;
    delivery->ended = std::move(ended);
    // The list as it is now: an earlier delivery may have changed it.
    std::vector<SendFailEntry> loaded;
    QStringList dropped;
    if (LoadSendFailList(SendFailFilePath(), *delivery->config, loaded, dropped)) {
      delivery->list = std::move(loaded);
      for (const QString &line : dropped)
        AppendNotice(QStringLiteral("SendFail.txt: %1").arg(line));
    } else {
      delivery->list = lane->list;
    }
    lane->Next(delivery);
  });
}

bool DataFileDelivery::Busy() const {
  return lane_->steps.Busy();
}

const std::vector<SendFailEntry> &DataFileDelivery::List() const {
  return lane_->list;
}

}  // namespace qz
