#pragma once
// The inside of a mail send job (MailSendJob), shared by the send (monitor/mailjob.cpp) and its
// preparation again in the fallback folder (monitor/mailjob_fallback.cpp). For those two alone.

#include "common/jobtools.h"
#include "monitor/mailjob.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qz {
namespace mailjob_internal {

// What one of the job's own threads does before the helper starts: the mail's files, the
// parameter file and the removal of an old result file.
struct Preparation {
  std::atomic<bool> cancelled{false};
  int result = 0;
  QByteArray secrets;
  // The mail's files it wrote: a preparation that does not send removes them.
  QStringList written;
  // Made in the fallback folder.
  bool fallback = false;
};

// The two preparations of a send: the first of them to end sends.
struct PreparationRace {
  std::mutex mutex;
  const Preparation *winner = nullptr;
};

// The result of a fallback preparation that found no folder to write in.
constexpr int kNoFallbackFolder = -100;

// The checks of a send, before anything is written (monitor/mailjob.cpp): the kind (-3), the
// destination (-5), the SMTP server and sender (-6) and the settings' characters (-7). Sets the
// job's paths (the parameter file's in `folder`) and the helper's arguments; 0 when the send may
// go on.
int CheckSend(MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
              const QString &attachPath, const QString &folder, QStringList &arguments);

// Whether a send of the kind carries the attachment list (a current-readings mail only when
// CURP "BIND" is absent or 1).
bool CarriesAttachments(const MailJob &job, short kind);
// Checks each file an attachment list (as the job writes it) names: 0 when every one is the
// user's own regular file that no one else may write into, else kMailAttachmentRefused with the
// first other file named in the message window.
int CheckAttachments(const QByteArray &list);

// Writes the mail's files, the parameter file and removes an old result file, on the calling
// thread (one of the job's own); the result and what it wrote go into `prep`.
void Prepare(Preparation &prep, const MailJob &job, short kind,
             const std::vector<MailWorkFile> &files, int refused);

// Makes the fallback folder a preparation writes in (the folder of `path`), private, when the
// runtime folder it goes in is there; false when it cannot be used.
bool MakeFallbackFolder(const QString &path);

// Removes files the job is done with off the calling thread.
void RemoveFilesOffThread(QStringList paths);
void RemoveOffThread(const QString &path);

// The mail's kind as the log names it.
QString KindText(short kind);

// The settings of a job that has none yet: empty, made once.
const std::shared_ptr<const PrmNetConfig> &NoSettings();

// What the result file of a send made from the fallback folder held when it ended, by the
// result file's path the caller gave (monitor/mailjob_fallback.cpp).
void KeepResult(const QString &path, const QByteArray &bytes);
// A new send of that result file: what an earlier one kept is no longer its result.
void ForgetKeptResult(const QString &path);
bool KeptResult(const QString &path, QByteArray &bytes);

}  // namespace mailjob_internal

// One send under way; the job holds it, and the job's threads reach it through a weak pointer.
struct MailSendJob::Run : std::enable_shared_from_this<MailSendJob::Run> {
  // The thread the job reports its end to: the one that started it.
  WorkHomeRef home;
  MailJob job{mailjob_internal::NoSettings()};
  short kind = 0;
  std::unique_ptr<MailHelperProcess> process;
  Finished finished;
  QTimer look;
  std::int64_t start = 0;
  unsigned waitMs = 0;
  bool running = false;
  std::unique_ptr<BackgroundWork> counted;
  std::shared_ptr<mailjob_internal::Preparation> preparation;
  QStringList arguments;

  // What a preparation in the fallback folder needs: the mail's files and the checks' result.
  std::vector<MailWorkFile> files;
  int refused = 0;
  std::shared_ptr<mailjob_internal::PreparationRace> race;
  QTimer bound;
  std::int64_t preparing = 0;
  std::shared_ptr<mailjob_internal::Preparation> fallback;
  MailJob fallbackJob{mailjob_internal::NoSettings()};
  QStringList fallbackArguments;
  // The send goes from the fallback folder: the job's paths there, the caller's paths, and the
  // files written there.
  bool fromFallback = false;
  MailJob given{mailjob_internal::NoSettings()};
  QStringList fallbackFiles;

  // Starts a preparation on a thread of its own; the first of the send's preparations to end
  // sends (Prepared), the other removes what it wrote (monitor/mailjob_fallback.cpp).
  std::shared_ptr<mailjob_internal::Preparation> Launch(const MailJob &prepared,
                                                        std::vector<MailWorkFile> writes,
                                                        int refusal, bool inFallback);
  // Starts the preparation in the fallback folder once the first one is past its bound.
  void CheckBound();
  // The send goes on from the fallback folder, whose preparation ended first.
  void SendFromFallback(const std::shared_ptr<mailjob_internal::Preparation> &prep);
  // At the end of a send from the fallback folder: its result kept for ReadMailResult, its files
  // removed.
  void EndInFallback(int result);
  void Prepared(const std::shared_ptr<mailjob_internal::Preparation> &prep);
  void Look();
  void End(int result);
  void RemoveFallbackFiles();
};

}  // namespace qz
