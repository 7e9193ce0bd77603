/*
 * Drives downloads over USB from QZ852 and QZ857 units through their libraries: retrying call
 * wrappers, a probe that accepts exactly one unit, and the transfer itself. Blocking library calls
 * run on ThreadCall threads and are awaited with bounds; results come back through shared storage,
 * so a thread left running writes into memory it co-owns, not a finished coroutine's frame.
 * RunUsbTransferAsync reads the histories (QZ852) and the record count, then starts a worker and a
 * progress watcher on one shared job. It polls until the worker returns or the time limit passes,
 * and cancels a worker it leaves behind. UsbDataFileWrite packages the outcome as a data-writer
 * job that writes the model's data file and, if enabled, a text copy.
 */
#include "download/usbdl.h"

#include "common/bytes.h"
#include "common/clock.h"
#include "common/folders.h"
#include "common/intervaltext.h"
#include "common/logcat.h"
#include "common/modelcode.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/services.h"
#include "common/threadcall.h"
#include "common/wait.h"
#include "download/filenames.h"
#include "download/gh8writers.h"
#include "download/headerfields.h"
#include "download/kdmwriters.h"
#include "download/savedata.h"
#include "download/textexport.h"
#include "model/netquery.h"
#include "platform/usbunit.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qz {
namespace {

// Workers still inside the library call, including any left running past the limit.
std::atomic<int> g_workersRunning{0};
// Set by SetUsbBatteryReporter and called by ReportUsbBattery; while empty, reports are dropped.
UsbBatteryReporter g_batteryReporter;

// Runs on the thread of the call it retries.
template <typename Call>
int Retry(std::uint32_t pauseMs, Call call) {
  // At most three calls with a pause before each retry: failing twice and then returning 0 takes
  // two pauses and returns 0; three failures return the third code.
  int rc = call();
  for (int tries = 1; rc != 0 && tries < 3; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    rc = call();
  }
  return rc;
}

// Interleaves two channels record by record.
std::vector<std::uint16_t> Pair(const std::vector<std::uint16_t> &a,
                                const std::vector<std::uint16_t> &b, int count) {
  // The output reads a0, b0, a1, b1, …; both inputs need at least count entries.
  std::vector<std::uint16_t> out;
  out.reserve(static_cast<std::size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    out.push_back(a[static_cast<std::size_t>(i)]);
    out.push_back(b[static_cast<std::size_t>(i)]);
  }
  return out;
}

}  // namespace

int UsbRecordCount(bool byHours, int hours, int intervalSeconds) {
  if (!byHours || intervalSeconds <= 0) return 0;
  // Records per hour use integer division: 24 hours at 60 s gives 24 × 60 = 1440; at 7 s, 3600 / 7
  // = 514 per hour. The result is capped at 8000, and it is 0 when not by hours.
  const long long count = static_cast<long long>(hours) * (3600 / intervalSeconds);
  return static_cast<int>(std::min<long long>(count, 8000));
}

int UsbPortSlots(int listed) {
  // Read as a 16-bit signed value: -1 from a failed listing, or any count from 32768 up, gives 64
  // slots; otherwise the count is capped at kUsbMaxPorts.
  const auto portSlots = static_cast<std::int16_t>(listed);
  if (portSlots < 0) return 64;
  return std::min<int>(portSlots, kUsbMaxPorts);
}

int ListComPorts(std::vector<std::uint8_t> &ports) {
  ports.clear();
  std::vector<std::string> names;
  if (!ListUsbPortNames(names)) return -1;
  QStringList list;
  for (const std::string &n : names) list << QString::fromStdString(n);
  return ComPortListFromNames(list, ports);
}

std::array<CalibrationRecord, 4> ParseUsbCalibration(const std::uint8_t *historyIu,
                                                     const std::uint8_t *historyTh) {
  std::array<CalibrationRecord, 4> records{};
  // A missing buffer leaves all four records zeroed, present 0.
  if (!historyIu || !historyTh) return records;
  constexpr std::size_t kEntrySize = 15;
  for (int channel = 0; channel < 4; ++channel) {
    // Channels 0 and 1 read the IU history and channels 2 and 3 the TH history, matched on type
    // channel+1, so channel 2 looks for type 3 in the TH buffer.
    const ByteView history(channel < 2 ? historyIu : historyTh, kUsbHistorySize);
    const int type = channel + 1;
    // The four 15-byte entries are scanned from the last slot to the first, and the first whose
    // byte 0 matches the type is taken.
    for (std::size_t entry = 4; entry-- > 0;) {
      const ByteView e = history.subspan(entry * kEntrySize, kEntrySize);
      // Byte 1 equal to 3 ends this channel's scan, leaving its record empty even if an earlier
      // slot would match.
      if (e[1] == 3) break;
      if (e[0] != type) continue;
      CalibrationRecord &r = records[static_cast<std::size_t>(channel)];
      r.present = 1;
      // A little-endian 32-bit value at offset 2 and 16-bit words from offset 6; a read past the
      // entry gives 0.
      r.value = ReadLe32(e, 2).value_or(0);
      for (std::size_t w = 0; w < r.words.size(); ++w)
        r.words[w] = ReadLe16(e, 6 + 2 * w).value_or(0);
      break;
    }
  }
  return records;
}

int UsbGetHistoryIU(std::uint32_t serial, std::uint8_t *buffer, int capacity) {
  // These wrappers pause 100 ms between tries; the progress reads below pause only 10 ms.
  return Retry(100, [&] { return QvQZ852Com_GetHistoryIU(serial, buffer, capacity); });
}
int UsbGetHistoryTH(std::uint32_t serial, std::uint8_t *buffer, int capacity) {
  return Retry(100, [&] { return QvQZ852Com_GetHistoryTH(serial, buffer, capacity); });
}
int UsbGetRecTblQZ852(std::uint32_t serial, std::uint8_t *table, int capacity) {
  return Retry(100, [&] { return QvQZ852Com_GetRecTbl(serial, table, capacity); });
}
int UsbGetRecTblQZ857(std::uint32_t serial, std::uint8_t *table, int capacity) {
  return Retry(100, [&] { return QvQZ857Com_GetRecTbl(serial, table, capacity); });
}
int UsbGetRecNumQZ852(std::uint32_t serial, std::int32_t *count) {
  return Retry(100, [&] { return QvQZ852Com_GetRecNum(serial, count); });
}
int UsbGetRecNumQZ857(std::uint32_t serial, std::int32_t *count) {
  return Retry(100, [&] { return QvQZ857Com_GetRecNum(serial, count); });
}
int UsbGetRcvStatusQZ852(std::uint32_t serial, std::int32_t *total, std::int32_t *received) {
  return Retry(10, [&] { return QvQZ852Com_GetRcvStatus(serial, total, received); });
}
int UsbGetRcvStatusQZ857(std::uint32_t serial, std::int32_t *total, std::int32_t *received) {
  return Retry(10, [&] { return QvQZ857Com_GetRcvStatus(serial, total, received); });
}
int UsbGetConctMachInfoQZ852(int port, std::uint32_t *serial, std::uint16_t *product) {
  std::uint32_t a = 0, b = 0;
  // The last two outputs are filled by the call and discarded.
  return Retry(100, [&] { return QvQZ852Com_GetConctMachInfo(port, serial, product, &a, &b); });
}
int UsbGetConctMachInfoQZ857(int port, std::uint32_t *serial, std::uint16_t *product) {
  std::uint32_t a = 0, b = 0;
  return Retry(100, [&] { return QvQZ857Com_GetConctMachInfo(port, serial, product, &a, &b); });
}
int UsbGetBatteryQZ852(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2) {
  std::uint16_t a = 0, b = 0;
  return Retry(100, [&] { return QvQZ852Com_GetBattery(serial, value1, value2, &a, &b); });
}
int UsbGetBatteryQZ857(std::uint32_t serial, std::uint16_t *value1, std::uint16_t *value2) {
  return Retry(100, [&] { return QvQZ857Com_GetBattery(serial, value1, value2); });
}

Task<int> UsbCallAsync(const std::function<int()> &call, std::int64_t boundMs) {
  // Preset to kUsbTimeout and shared with the thread, so a thread still running after the bound
  // writes into storage it co-owns.
  auto rc = std::make_shared<int>(kUsbTimeout);
  ThreadCall thread([call, rc] { *rc = call(); });
  // On timeout the thread is left running and kUsbTimeout is returned at once.
  if (!co_await thread.Ended(boundMs)) {
    qCWarning(lcDownload, "a USB unit call did not return within %lld ms; it is left to end",
              static_cast<long long>(boundMs));
    co_return kUsbTimeout;
  }
  co_return *rc;
}

UsbProbe ProbeUsbUnits() {
  UsbProbe out;
  std::vector<std::uint8_t> listed;
  const int portSlots = UsbPortSlots(ListComPorts(listed));
  std::vector<std::uint8_t> ports(kUsbMaxPorts, 0);
  // QZ852 is asked first; QZ857 only when no QZ852 unit answers, with the port flags cleared in
  // between.
  if (QvQZ852Com_IsConnect(ports.data(), portSlots) > 0) {
    out.model = kModelQz852;
  } else {
    std::fill(ports.begin(), ports.end(), 0);
    if (QvQZ857Com_IsConnect(ports.data(), portSlots) > 0) out.model = kModelQz857;
  }
  if (out.model == 0) return out;
  // Ports are numbered from 1, and each flagged port counts only if it answers with the model's
  // product code; with two matches counted is 2 and serial is the later port's.
  for (int p = 1; p <= portSlots; ++p) {
    if (ports[static_cast<std::size_t>(p - 1)] == 0) continue;
    std::uint32_t s = 0;
    std::uint16_t product = 0;
    const int rc = out.model == kModelQz852 ? UsbGetConctMachInfoQZ852(p, &s, &product)
                                            : UsbGetConctMachInfoQZ857(p, &s, &product);
    const int wanted = out.model == kModelQz852 ? kQz852ProductCode : kQz857ProductCode;
    if (rc == 0 && product == wanted) {
      ++out.counted;
      out.serial = s;
    }
  }
  return out;
}

Task<UsbUnitFound> FindUsbUnitAsync(std::uint32_t expectedSerial) {
  UsbUnitFound out;
  auto probe = std::make_shared<UsbProbe>();
  const std::function<int()> ask = [probe] {
    *probe = ProbeUsbUnits();
    return 0;
  };
  const int rc = co_await UsbCallAsync(ask);
  if (rc == kUsbTimeout) {
    ShowCodeMsg(kUsbTimeout, LoadResString(StrId::kUsbUnitInfoFailed));
    co_return out;
  }
  // No unit, several units, or a declined serial mismatch each show a message and return found
  // false.
  if (probe->model == 0 || probe->counted == 0) {
    ShowMessageBox(StrId::kNoUsbUnit);
    co_return out;
  }
  if (probe->counted > 1) {
    ShowMessageBox(StrId::kManyUsbUnits);
    co_return out;
  }
  // expectedSerial 0 skips the comparison; a different serial needs an explicit Yes to go on.
  if (expectedSerial != 0 && expectedSerial != probe->serial &&
      ShowMessageBox(LoadResString(StrId::kOtherUnitOnUsb) + QLatin1Char('\n') +
                         LoadResString(StrId::kConfirmDownload),
                     MsgButtons::kYesNo, MsgIcon::kQuestion) != MsgResult::kYes)
    co_return out;
  out.found = true;
  out.serial = probe->serial;
  out.model = probe->model;
  co_return out;
}

void CancelUsbTransfer(int model, std::uint32_t serial) {
  ThreadCall([model, serial] {
    if (model == kModelQz852) {
      QvQZ852Com_CancelDownload(serial);
    } else {
      QvQZ857Com_CancelDownload(serial);
    }
  });
}

bool UsbTransferWorkerRunning() {
  // True from the increment in RunUsbTransferAsync until the worker's thread body ends.
  return g_workersRunning.load() > 0;
}

UsbBatteryReporter SetUsbBatteryReporter(UsbBatteryReporter reporter) {
  // The previous reporter is returned so a caller can put it back.
  UsbBatteryReporter before = std::move(g_batteryReporter);
  g_batteryReporter = std::move(reporter);
  return before;
}

void ReportUsbBattery(const Bytes &table) {
  // No reporter or a table under 192 bytes reports nothing; byte 49 is passed with the serial and
  // unit name.
  if (!g_batteryReporter || table.size() < 192) return;
  g_batteryReporter(dlhdr::usb::Serial(table), table[49], dlhdr::usb::UnitName(table));
}

QString UsbTextPath(const PrmNetConfig &config, const Bytes &table, const QString &dataPath) {
  GroupInfo group;
  RemoteUnitInfo unit;
  // A serial not found in the settings keeps the data path as given; otherwise the data file's
  // name is placed in the group's and unit's text subfolder.
  if (!FindRemoteUnit(config, group, dlhdr::usb::Serial(table), unit)) return dataPath;
  return JoinPath(GetTextSubFolder(FolderItemsOf(config), group.NameText(), unit.NameText()),
                  QFileInfo(dataPath).fileName());
}

bool WriteUsbText(const PrmNetConfig &config, const QString &textPath, int model,
                  const Bytes &table, int count,
                  const std::array<std::vector<std::uint16_t>, 4> &readings,
                  std::int64_t downloadTime) {
  const CmdBase *prm = config.GetQZ800Prm().get();
  int saveText = 0;
  int delimiter = 0;
  GetItemInt("SaveDownloadText", prm, saveText);
  GetItemInt("DownloadDelimiter", prm, delimiter);
  // With SaveDownloadText 0 nothing is written and the call succeeds, so it does not fail the data
  // file write.
  if (saveText == 0) return true;
  namespace u = dlhdr::usb;
  const bool qz852 = model == kModelQz852;
  const std::int64_t start = qz852 ? GetUsbStartTimeQZ852(count, table, downloadTime)
                                   : GetUsbStartTimeQZ857(count, table, downloadTime);
  DownloadTextRequest request;
  GroupInfo group;
  RemoteUnitInfo unit;
  FindRemoteUnit(config, group, u::Serial(table), unit);
  request.path = textPath;
  request.delimiter = delimiter;
  // The pair table of each model: the machine code below chooses it; the file does not hold it.
  TextExportSummary s;
  s.machineCode = static_cast<std::uint16_t>(qz852 ? 0x57 : 0x56);
  s.startTime = start;
  s.interval = static_cast<std::uint16_t>(u::Interval(table));
  s.sampleCount = static_cast<std::uint16_t>(count);
  s.lastNumber = static_cast<std::uint16_t>(u::NewestNumber(table));
  // Both summaries share the timing fields and differ only in their kind bytes, 50–51 and 52–53.
  request.summary1 = s;
  request.summary1.kindA = table[50];
  request.summary1.kindB = table[51];
  request.summary2 = s;
  request.summary2.kindA = table[52];
  request.summary2.kindB = table[53];
  // QZ852 pairs channels 0–1 and 2–3; QZ857 writes channel 0 alone and pairs channels 1–2. With
  // count 3 a pair reads a0 b0 a1 b1 a2 b2.
  if (qz852) {
    request.readings1 = Pair(readings[0], readings[1], count);
    request.readings2 = Pair(readings[2], readings[3], count);
  } else {
    request.readings1.assign(readings[0].begin(), readings[0].begin() + count);
    request.readings2 = Pair(readings[1], readings[2], count);
  }
  request.dateFormat = GetDateTimeFormatOrDefault(config);
  request.temperatureUnit = GetUnitsSetting(config);
  request.halfMode = 2;
  request.intervalSeconds = static_cast<std::int32_t>(dlhdr::U32(table, 16));
  request.unit = unit;
  return WriteDownloadText(request);
}

namespace {

// How often the transfer's progress is read while it runs.
constexpr int kStatusLookMs = 20;

// What the worker, the progress reader and the transfer routine share; the threads hold it, so
// it outlives a worker left behind at its bound.
struct UsbDownloadJob {
  // Pending until the worker stores its code, then a record count or a negative code; percent
  // stays -1 until a valid progress reading arrives.
  std::atomic<int> result{kUsbJobPending};
  std::atomic<bool> ended{false};
  std::atomic<int> percent{-1};
  int model = 0;
  std::uint32_t serial = 0;
  std::array<std::vector<std::uint16_t>, 4> readings;
  // 192 bytes, the size ReportUsbBattery requires.
  Bytes table = Bytes(192, 0);
  int count = 0;
};

// The battery wrappers' retry on the worker.
template <typename Call>
void WorkerRetry(Call call) {
  // Up to three calls; each failure is followed by a 100 ms sleep, the last one included.
  for (int tries = 0; tries < 3 && call() != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Worker(UsbDownloadJob &job) {
  // All four arrays share one size, records + 8, so channel 0's size serves as the capacity.
  const int capacity = static_cast<int>(job.readings[0].size());
  int rc;
  std::uint16_t v1 = 0, v2 = 0;
  if (job.model == kModelQz852) {
    rc = QvQZ852Com_GetRecData(job.serial, job.readings[0].data(), job.readings[1].data(),
                               job.readings[2].data(), job.readings[3].data(), capacity,
                               job.table.data(), static_cast<int>(job.table.size()), job.count);
    // A cancelled transfer skips the battery read; the values read are not kept.
    if (rc != kUsbCancelled)
      WorkerRetry([&] { return QvQZ852Com_GetBattery(job.serial, &v1, &v2, nullptr, nullptr); });
  } else {
    rc = QvQZ857Com_GetRecData(job.serial, job.readings[0].data(), job.readings[1].data(),
                               job.readings[2].data(), capacity, job.table.data(),
                               static_cast<int>(job.table.size()), job.count);
    if (rc != kUsbCancelled)
      WorkerRetry([&] { return QvQZ857Com_GetBattery(job.serial, &v1, &v2); });
  }
  // No records read is no data, never success.
  job.result = rc == 0 ? kUsbNoRecords : rc;
  job.ended = true;
}

// Reads the running transfer's progress until the worker has ended.
void WatchProgress(UsbDownloadJob &job) {
  while (!job.ended.load()) {
    std::int32_t total = 0, received = 0;
    const int rc = job.model == kModelQz852 ? UsbGetRcvStatusQZ852(job.serial, &total, &received)
                                            : UsbGetRcvStatusQZ857(job.serial, &total, &received);
    // Only a reading with total > 0 and 0 ≤ received ≤ total updates percent: 150 of 600 gives 25.
    // Any other reading keeps the last value.
    if (rc == 0 && total > 0 && received >= 0 && received <= total)
      job.percent = static_cast<int>(static_cast<long long>(received) * 100 / total);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStatusLookMs));
  }
}

// Cancels a worker that has not ended when the transfer routine lets go of it (at its end or
// destroyed where it waits), without waiting for it.
struct CancelUnlessReturned {
  // Holds only a reference, so it has to be destroyed before the worker it names.
  const ThreadCall &worker;
  int model;
  std::uint32_t serial;
  ~CancelUnlessReturned() {
    if (!worker.Returned()) CancelUsbTransfer(model, serial);
  }
};

}  // namespace

Task<UsbTransferOutcome> RunUsbTransferAsync(const UsbTransferRequest &request,
                                             const std::function<void(int)> &progress) {
  UsbTransferOutcome outcome;
  const bool qz852 = request.model == kModelQz852;
  const std::uint32_t serial = request.serial;
  if (qz852) {
    // Histories are read only for QZ852, into shared buffers that outlive a timed-out thread.
    auto iu = std::make_shared<std::array<std::uint8_t, kUsbHistorySize>>();
    auto th = std::make_shared<std::array<std::uint8_t, kUsbHistorySize>>();
    const std::function<int()> readHistories = [serial, iu, th] {
      const int rc = UsbGetHistoryIU(serial, iu->data(), kUsbHistorySize);
      return rc != 0 ? rc : UsbGetHistoryTH(serial, th->data(), kUsbHistorySize);
    };
    const int read = co_await UsbCallAsync(readHistories);
    // A unit that does not answer at all is given up on; a history it refuses leaves the
    // calibration records cleared.
    if (read == kUsbTimeout) {
      ShowCodeMsg(kUsbTimeout, LoadResString(StrId::kUsbUnitInfoFailed));
      outcome.result = kUsbTimeout;
      co_return outcome;
    }
    // Any other nonzero code leaves calibration zeroed and the transfer goes on.
    if (read == 0) outcome.calibration = ParseUsbCalibration(iu->data(), th->data());
  }
  auto held = std::make_shared<std::int32_t>(0);
  const std::function<int()> readCount = [qz852, serial, held] {
    return qz852 ? UsbGetRecNumQZ852(serial, held.get()) : UsbGetRecNumQZ857(serial, held.get());
  };
  const int num = co_await UsbCallAsync(readCount);
  if (num < 0) {
    ShowCodeMsg(num, LoadResString(StrId::kUsbUnitInfoFailed));
    outcome.result = num;
    co_return outcome;
  }
  // A negative count from the unit is taken as 0 records.
  const std::int32_t records = std::max<std::int32_t>(*held, 0);

  auto job = std::make_shared<UsbDownloadJob>();
  job->model = request.model;
  job->serial = serial;
  for (int c = 0; c < 4; ++c)
    job->readings[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(records) + 8, 0);
  // 0 when not downloading by hours; it is passed as the count to the library call.
  job->count = UsbRecordCount(request.byHours, request.hours,
                              static_cast<int>(dlhdr::usb::Interval(request.table)));

  outcome.downloadTime = NowSeconds();
  // Incremented before the thread exists, so UsbTransferWorkerRunning also covers a worker that
  // has not started yet.
  ++g_workersRunning;
  ThreadCall worker([job] {
    Worker(*job);
    --g_workersRunning;
  });
  ThreadCall watch([job] { WatchProgress(*job); });
  // Declared after both threads, so it is destroyed before them and cancels an unreturned worker
  // before the ThreadCall objects go.
  const CancelUnlessReturned cancelOnExit{worker, request.model, serial};
  const std::int64_t startMs = SteadyMilliseconds();
  bool finished = false;
  for (;;) {
    // Checked every kUsbPollMs; progress is forwarded each round, even when unchanged.
    co_await Pause(kUsbPollMs);
    if (worker.Returned()) {
      finished = true;
      break;
    }
    const int percent = job->percent.load();
    if (percent >= 0 && progress) progress(percent);
    if (SteadyMilliseconds() - startMs > kUsbTransferLimitSeconds * 1000LL) break;
  }
  if (!finished) {
    // Past the limit: the worker is asked to end, and what it read is not taken.
    CancelUsbTransfer(request.model, serial);
    if (!co_await worker.Ended(kUsbStopBoundMs))
      qCWarning(lcDownload,
                "a USB transfer did not end within %lld ms of its cancel; it is "
                "left to end",
                static_cast<long long>(kUsbStopBoundMs));
    // Pending tells the caller nothing was taken; what the worker read stays in the shared job.
    outcome.result = kUsbJobPending;
    co_return outcome;
  }
  UsbDownloadJob &done = *job;
  int result = done.result.load();
  // A count is at most what the arrays hold; anything else is no count and nothing is saved.
  if (result > static_cast<int>(done.readings[0].size())) result = kUsbBadReply;
  if (result == 0) result = kUsbNoRecords;
  outcome.result = result;
  // Table and readings are moved out only for a positive record count.
  if (result > 0) {
    outcome.table = std::move(done.table);
    outcome.readings = std::move(done.readings);
  }
  co_return outcome;
}

DataWrite UsbDataFileWrite(const PrmNetConfig &config, const QString &path, int model,
                           const UsbTransferOutcome &outcome) {
  // The format and the text path are settled now, on the calling thread.
  const bool logger = UsesLoggerFormat(path, config);
  DataWrite write;
  write.path = path;
  write.patienceMs = DataSavePatienceMs(config);
  // config and outcome are copied into the job, so it can run after the caller's objects are gone.
  write.run = [config, path, textPath = UsbTextPath(config, outcome.table, path), model, logger,
               outcome] {
    // A positive result is the record count.
    const int count = outcome.result;
    const Bytes &table = outcome.table;
    bool written;
    if (model == kModelQz852) {
      written = logger
                    ? WriteKdwQZ852Usb(path, table, count, outcome.readings, outcome.downloadTime,
                                       outcome.calibration)
                    : WriteKdmQZ852Usb(path, table, count, outcome.readings, outcome.downloadTime);
    } else {
      // The QZ857 writers take three channels, so the first three arrays are copied.
      const std::array<std::vector<std::uint16_t>, 3> three = {
          outcome.readings[0], outcome.readings[1], outcome.readings[2]};
      written = logger ? WriteGH8QZ857Usb(path, table, count, three, outcome.downloadTime)
                       : WriteKdmQZ857Usb(path, table, count, three, outcome.downloadTime);
    }
    // The text copy is written only when the data file was; either failing fails the write.
    return written && WriteUsbText(config, textPath, model, table, count, outcome.readings,
                                   outcome.downloadTime);
  };
  return write;
}

}  // namespace qz
