// A warning mail whose files the mail work folder's disk does not take within the bound is
// prepared again in a private folder under the user's runtime folder and sent from there: the
// first of the two preparations to end sends, the other removes what it wrote.

#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/mailjob.h"
#include "monitor/mailjob_internal.h"
#include "monitor/mailparams.h"

#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <thread>

namespace qz {
namespace mailjob_internal {

// What the result files of sends made from the fallback folder held when they ended, by the
// result file's path the caller gave: the files themselves are gone by then.
namespace {

std::mutex g_keptMutex;

std::map<QString, QByteArray> &KeptResults() {
  static auto *const kept = new std::map<QString, QByteArray>;
  return *kept;
}

}  // namespace

void KeepResult(const QString &path, const QByteArray &bytes) {
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  KeptResults()[path] = bytes;
}

void ForgetKeptResult(const QString &path) {
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  KeptResults().erase(path);
}

bool KeptResult(const QString &path, QByteArray &bytes) {
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  const auto it = KeptResults().find(path);
  if (it == KeptResults().end()) return false;
  bytes = it->second;
  return true;
}

bool MakeFallbackFolder(const QString &path) {
  // The runtime folder must be there: the fallback folder alone is made here, private.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(QFileInfo(folder).absolutePath()).isDir()) return false;
  DeclarePrivateFolder(folder);
  return MakePrivateFolder(folder) == PrivateFolderState::kPrivate;
}

namespace {

// Removes, on the calling thread, what a preparation that does not send wrote: its files and
// its parameter file (the passwords).
void Discard(Preparation &prep, const QString &paramPath) {
  prep.secrets.fill('\0');
  for (const QString &path : prep.written) RemoveMailParamFile(path);
  prep.written.clear();
  if (prep.result == 0) RemoveMailParamFile(paramPath);
}

// A path of the mail work folder moved to the fallback folder under the same name; other paths
// (an empty one, a file elsewhere) as they are.
QString InFolder(const QString &path, const QString &work, const QString &fallback) {
  if (path.isEmpty()) return path;
  const QFileInfo info(path);
  if (JoinPath(info.absolutePath(), QString()) != work) return path;
  return fallback + info.fileName();
}

}  // namespace
}  // namespace mailjob_internal

using namespace mailjob_internal;

QString MailFallbackPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QFileInfo(runtime).isAbsolute()) return QString();
  return JoinPath(JoinPath(runtime, LoadResString(StrId::kProductFolder)), QString());
}

std::shared_ptr<Preparation> MailSendJob::Run::Launch(const MailJob &prepared,
                                                      std::vector<MailWorkFile> writes, int refusal,
                                                      bool inFallback) {
  auto prep = std::make_shared<Preparation>();
  prep->fallback = inFallback;
  const std::weak_ptr<Run> weak = weak_from_this();
  // The files are written by a thread of the job's own, so that a folder whose disk stalls holds
  // up nothing else; the helper starts from the job's own thread once they are there.
  std::thread([prep, race = race, job = prepared, kind = kind, writes = std::move(writes), weak,
               refusal, home = home, counted = std::make_shared<BackgroundWork>()] {
    Prepare(*prep, job, kind, writes, refusal);
    // A fallback that could not prepare the mail leaves the send to the mail work folder.
    bool sends = !(prep->fallback && prep->result != 0);
    if (sends) {
      const std::lock_guard<std::mutex> lock(race->mutex);
      if (race->winner == nullptr) {
        race->winner = prep.get();
      } else {
        sends = false;
      }
    }
    if (!sends) {
      // The other one sends (or sent): nothing of this one is left, the passwords first.
      Discard(*prep, job.paramPath);
      if (prep->fallback && prep->result == kNoFallbackFolder) {
        qCWarning(lcMail).noquote()
            << KindText(kind) << "waits for the mail work folder: the folder"
            << QFileInfo(job.paramPath).absolutePath() << "cannot be used to send from";
      } else if (prep->fallback && prep->result != 0) {
        qCWarning(lcMail).noquote()
            << KindText(kind) << "could not be prepared in the fallback folder (" << prep->result
            << "): it waits for the mail work folder";
      }
      return;
    }
    PostToHome(home, [prep, weak, paramPath = job.paramPath] {
      const std::shared_ptr<Run> alive = weak.lock();
      if (alive && alive->running && (alive->preparation == prep || alive->fallback == prep)) {
        alive->Prepared(prep);
        return;
      }
      // Cancelled meanwhile: the parameter file it wrote goes, and all of a fallback's.
      prep->secrets.fill('\0');
      if (prep->fallback) RemoveFilesOffThread(prep->written);
      if (prep->result == 0) RemoveOffThread(paramPath);
    });
  }).detach();
  return prep;
}

void MailSendJob::Run::CheckBound() {
  if (!running || !preparation || fallback) {
    bound.stop();
    return;
  }
  if (SteadyMilliseconds() - preparing < kPrepareBoundMs) return;
  bound.stop();
  const QString folder = MailFallbackPath();
  if (folder.isEmpty()) {
    qCWarning(lcMail).noquote() << KindText(kind)
                                << "waits for the mail work folder: its files were not written"
                                << "within" << kPrepareBoundMs / 1000
                                << "s and there is no runtime folder to send from";
    return;
  }
  const QString work = MailWorkPath();
  const auto moved = [&](const QString &path) { return InFolder(path, work, folder); };
  fallbackJob = given;
  const int fallbackRefused =
      CheckSend(fallbackJob, kind, moved(given.resultPath), moved(given.bodyPath),
                moved(given.attachPath), folder, fallbackArguments);
  if (fallbackRefused != 0) fallbackJob.paramPath.clear();
  std::vector<MailWorkFile> writes = files;
  for (MailWorkFile &file : writes) file.path = moved(file.path);
  if (fallbackJob.paramPath.isEmpty() && writes.empty()) return;
  qCInfo(lcMail).noquote() << KindText(kind) << "is prepared again in" << folder
                           << ": the mail work folder did not answer within"
                           << kPrepareBoundMs / 1000 << "s";
  fallback = Launch(fallbackJob, std::move(writes), fallbackRefused, true);
}

void MailSendJob::Run::SendFromFallback(const std::shared_ptr<Preparation> &prep) {
  fromFallback = true;
  job = fallbackJob;
  arguments = fallbackArguments;
  fallbackFiles = prep->written;
}

void MailSendJob::Run::EndInFallback(int result) {
  if (!fromFallback) return;
  // Its result is read where the caller looks for it, once the files here are gone.
  if (result == kSendMailFinished) {
    QFile file(job.resultPath);
    KeepResult(given.resultPath, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  RemoveFallbackFiles();
}

void MailSendJob::Run::RemoveFallbackFiles() {
  if (!fromFallback) return;
  QStringList paths = fallbackFiles;
  paths.push_back(job.resultPath);
  RemoveFilesOffThread(paths);
  // The caller reads the send's paths as it gave them.
  job.resultPath = given.resultPath;
  job.bodyPath = given.bodyPath;
  job.attachPath = given.attachPath;
  fromFallback = false;
}

}  // namespace qz
