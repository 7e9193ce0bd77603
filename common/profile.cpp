#include "common/profile.h"

#include "common/folders.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qz {
namespace {

const char *const kFirstColumnKeys[4] = {"base1_w", "grp1_w", "rly1_w", "koki1_w"};
const char *const kSecondColumnKeys[4] = {"base2_w", "grp2_w", "rly2_w", "koki2_w"};
constexpr int kFirstColumnDefault = 128;
constexpr int kSecondColumnDefault = 300;

QString Key(const QString &section, const QString &key) {
  return section + QLatin1Char('/') + key;
}

QString L(const char *text) {
  return QLatin1String(text);
}

// A stored 32-bit value: its low bits, as the stored value is a double word; the default when
// there is none or it is not a number.
int IntValue(const QVariant &value, int defaultValue) {
  if (!value.isValid()) return defaultValue;
  bool ok = false;
  const qlonglong number = value.toLongLong(&ok);
  if (!ok) return defaultValue;
  return static_cast<int>(static_cast<std::uint32_t>(number));
}

std::uint32_t GetColor(const QSettings &profile, const char *key, std::uint32_t defaultValue) {
  return static_cast<std::uint32_t>(
      IntValue(profile.value(Key(L(kProfileMonitoring), L(key))), static_cast<int>(defaultValue)));
}

// The profile section of a remote unit's integrated warning state.
QString IntegWarnSection(std::uint32_t serial) {
  return QStringLiteral("CamuWarn_") +
         QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}

constexpr char kProfileCopyPrefix[] = ".profile-";
constexpr QFileDevice::Permissions kProfilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The open read batches of this thread and their shared handle, made at the first read.
struct ReadBatch {
  int depth = 0;
  std::unique_ptr<QSettings> handle;
  std::map<std::string, QString> values;  // ProfileBatchValue's
};
thread_local ReadBatch tReadBatch;

// The handle a read goes through: the batch's while one is open, else a new one.
template <typename Read>
auto ReadProfile(Read &&read) {
  if (tReadBatch.depth > 0) {
    if (!tReadBatch.handle) tReadBatch.handle = OpenProfile();
    return read(*tReadBatch.handle);
  }
  return read(*OpenProfile());
}

// What the start found of the profile: refused (with the path it had then) or not.
std::mutex g_checkMutex;
ProfileState g_profileState = ProfileState::kUsable;
QString g_refusedPath;

ProfileState ProfileStateNow() {
  std::lock_guard<std::mutex> lock(g_checkMutex);
  return g_profileState;
}

// Every key of a store with its value as text.
std::map<QString, QString> Snapshot(QSettings &settings) {
  std::map<QString, QString> values;
  for (const QString &key : settings.allKeys()) values[key] = settings.value(key).toString();
  return values;
}

bool ReadWhole(const QString &path, QByteArray &bytes) {
  QFile file(path);
  if (!file.exists()) {
    bytes.clear();
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) return false;
  bytes = file.readAll();
  return file.error() == QFileDevice::NoError;
}

// The lines of a profile that Qt reads as a section header although they lack the closing
// bracket, with the section Qt puts the keys after them in and those keys: the values that no
// longer apply where they were meant to.
struct UnclosedHeader {
  QString line;
  QString section;
  QStringList keys;
};

std::vector<UnclosedHeader> FindUnclosedHeaders(const QByteArray &bytes) {
  std::vector<UnclosedHeader> found;
  UnclosedHeader *current = nullptr;
  for (const QByteArray &raw : bytes.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      current = nullptr;
      if (line.contains(QLatin1Char(']'))) continue;
      found.push_back({line, line.mid(1).trimmed(), {}});
      current = &found.back();
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (current != nullptr && equals > 0 && !line.startsWith(QLatin1Char(';')))
      current->keys << line.left(equals).trimmed();
  }
  return found;
}

// What a notice quotes of the profile: the start of a line, of a section name, a few key names.
// A profile is outside input: a line of megabytes must not become a notice of megabytes.
constexpr qsizetype kQuoteMaxChars = 64;
constexpr qsizetype kQuoteMaxKeys = 8;
constexpr std::size_t kQuoteMaxHeaders = 8;

QString Quoted(const QString &text) {
  if (text.size() <= kQuoteMaxChars) return text;
  qsizetype cut = kQuoteMaxChars;
  if (text[cut].isLowSurrogate()) --cut;
  return text.left(cut) + QStringLiteral("…");
}

QString QuotedKeys(const QStringList &keys) {
  QStringList shown;
  for (qsizetype i = 0; i < keys.size() && i < kQuoteMaxKeys; ++i) shown << Quoted(keys[i]);
  if (keys.size() > kQuoteMaxKeys) shown << QStringLiteral("…");
  return shown.join(QStringLiteral(", "));
}

// The unclosed headers already named in this run, by profile and line, so that the rewrite
// does not name again what the start said.
std::mutex g_saidMutex;
std::set<QString> g_saidHeaders;

// The notice lines for the unclosed headers of `bytes` (those that move values) that were not
// said yet; each becomes said.
QStringList UnclosedHeaderNotices(const QString &path, const QByteArray &bytes) {
  QStringList notices;
  std::lock_guard<std::mutex> said(g_saidMutex);
  for (const UnclosedHeader &header : FindUnclosedHeaders(bytes)) {
    if (header.keys.isEmpty()) continue;
    if (notices.size() == static_cast<qsizetype>(kQuoteMaxHeaders)) {
      notices << QStringLiteral("…");
      break;
    }
    // By a digest: a header line may be megabytes long.
    const QString key = path + QLatin1Char('\n') + QString::number(header.line.size()) +
                        QLatin1Char(':') + QString::number(qHash(header.line));
    if (!g_saidHeaders.insert(key).second) continue;
    notices << FillResText(StrId::kProfileHeaderUnclosed,
                           {Quoted(header.line), QuotedKeys(header.keys), Quoted(header.section)});
  }
  return notices;
}

// What the message window says when a change has rewritten a profile with lines Qt could not
// read: that it was rewritten, and which values an unclosed header has moved (unless the start
// said so already).
QString RewrittenNotice(const QString &path, const QByteArray &bytes) {
  QString text = FillResText(StrId::kProfileRewritten, {QDir::toNativeSeparators(path)});
  for (const QString &notice : UnclosedHeaderNotices(path, bytes))
    text += QLatin1Char('\n') + notice;
  return text;
}

// How long a change waits for another writer of the profile (Qt's own, in this or another
// program) to finish with it.
constexpr int kProfileLockWaitMs = 10000;

// Takes the lock of a change. A lock that another program holds is waited for; one that cannot be
// made at all (a folder or a link in its place, a folder that cannot be written) fails at once and
// is named in the message window, with what stands in the way.
bool TakeProfileLock(QLockFile &lock, const QString &path) {
  if (lock.tryLock(0)) return true;
  struct stat st {};
  const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
  if (lock.error() == QLockFile::LockFailedError && there && S_ISREG(st.st_mode)) {
    if (lock.tryLock(kProfileLockWaitMs)) return true;
    if (lock.error() == QLockFile::LockFailedError) {
      qCWarning(lcCommon, "the profile lock %s is held by another program", qUtf8Printable(path));
      AppendNotice(FillResText(StrId::kProfileLockHeld, {QDir::toNativeSeparators(path)}));
      return false;
    }
  }
  StrId why = StrId::kProfileLockNotMade;
  if (there && S_ISDIR(st.st_mode)) {
    why = StrId::kProfileLockFolderInPlace;
  } else if (there && !S_ISREG(st.st_mode)) {
    why = StrId::kProfileLockOtherInPlace;
  } else if (::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0) {
    why = StrId::kProfileLockFolderReadOnly;
  }
  qCWarning(lcCommon, "cannot make the profile lock %s", qUtf8Printable(path));
  AppendNotice(FillResText(StrId::kProfileLockCannotBeMade, {QDir::toNativeSeparators(path)}) +
               LoadResString(why));
  return false;
}

// Applies one change to the profile. Qt saves its settings files through QSaveFile, whose commit
// reports success when a buffered write failed (a full disk then leaves an empty profile). So the
// change is made with Qt's own writer on a private copy beside the profile, read back and
// compared, and only then put in place through the checked write path; on any failure the
// profile stays as it was and the failure is reported. The whole change holds the lock file
// that Qt's writer takes ("<profile>.lock"), so an edit that another program makes meanwhile
// is neither read too early nor written over.
bool ChangeProfile(const std::function<void(QSettings &)> &change) {
  // A profile that is not the user's is left as it is: nothing of the user's goes into it.
  if (ProfileStateNow() != ProfileState::kUsable) {
    qCWarning(lcCommon, "the profile is not used in this run: the change is not kept");
    return false;
  }
  const QString path = OpenProfile()->fileName();
  const QString folder = QFileInfo(path).absolutePath();
  bool ok = QDir().mkpath(folder);
  QLockFile lock(path + QStringLiteral(".lock"));
  const bool locked = ok && TakeProfileLock(lock, lock.fileName());
  const bool lockFailed = ok && !locked;
  ok = locked;
  QByteArray bytes;
  ok = ok && ReadWhole(path, bytes);
  const QByteArray original = bytes;
  QTemporaryDir work(folder + QStringLiteral("/") + QLatin1String(kProfileCopyPrefix) +
                     QStringLiteral("XXXXXX"));
  ok = ok && work.isValid();
  const QString copy = work.filePath(QStringLiteral("profile.conf"));
  // A second file for reading back, so that nothing Qt kept of the first is read instead.
  const QString check = work.filePath(QStringLiteral("check.conf"));
  std::map<QString, QString> expected;
  bool unparsed = false;
  if (ok) ok = WriteFileChecked(copy, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (ok) {
    QSettings settings(copy, QSettings::IniFormat);
    // Qt keeps the format error of a line it could not parse even after it wrote the copy whole
    // (without that line): the write is judged by reading the copy back, below.
    unparsed = settings.status() == QSettings::FormatError;
    change(settings);
    settings.sync();
    ok = settings.status() != QSettings::AccessError;
    expected = Snapshot(settings);
  }
  ok = ok && ReadWhole(copy, bytes) &&
       WriteFileChecked(check, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (ok) {
    QSettings written(check, QSettings::IniFormat);
    ok = written.status() == QSettings::NoError && Snapshot(written) == expected;
  }
  // The profile holds the settings file's key strings: readable by its user alone, whatever
  // the umask or the mode it had.
  ok = ok && WriteFileChecked(path, bytes, kProfilePermissions);
  // A batch's handle holds what it read before this change.
  tReadBatch.handle.reset();
  tReadBatch.values.clear();
  if (!ok) {
    // A lock that failed has said so.
    if (!lockFailed) ReportSaveFailure(path);
  } else if (unparsed) {
    // Said once: the profile is now one that Qt reads whole.
    AppendNotice(RewrittenNotice(path, original));
  }
  return ok;
}

using Values = std::vector<std::pair<QString, QVariant>>;

// Writes values of one section as one change of the profile.
void WriteValues(const QString &section, const Values &values) {
  if (values.empty()) return;
  ChangeProfile([&](QSettings &settings) {
    for (const auto &[key, value] : values) settings.setValue(Key(section, key), value);
  });
}

}  // namespace

void SayUnclosedProfileHeadersAtStart() {
  if (ProfileStateNow() != ProfileState::kUsable) return;
  const QString path = OpenProfile()->fileName();
  QByteArray bytes;
  if (!ReadWhole(path, bytes)) return;
  for (const QString &notice : UnclosedHeaderNotices(path, bytes)) AppendNotice(notice);
}

int RemoveStaleProfileCopies() {
  static const QRegularExpression copyName(QStringLiteral("^\\.profile-[A-Za-z0-9]{6}$"));
  const QFileInfo profile(OpenProfile()->fileName());
  QDir folder(profile.absolutePath());
  int removed = 0;
  for (const QString &name : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (copyName.match(name).hasMatch() && QDir(folder.filePath(name)).removeRecursively()) {
      ++removed;
    }
  }
  // The temporary file of a profile write that was ended before its rename; the folder may hold
  // other programs' files, so only the profile's own.
  const QString own = QLatin1Char('.') + profile.fileName() + QLatin1Char('.');
  for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (name.startsWith(own) && IsSafeFileTemporaryName(name) &&
        QFile::remove(folder.filePath(name)))
      ++removed;
  }
  return removed;
}

bool MakeProfilePrivate() {
  const QByteArray path = QFile::encodeName(OpenProfile()->fileName());
  // Not through a link: only the profile file itself is the program's to change.
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
    ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (ok) qCInfo(lcCommon, "the profile %s is now readable by its user alone", path.constData());
  }
  if (!ok) qCWarning(lcCommon, "the profile %s cannot be made private", path.constData());
  ::close(fd);
  return ok;
}

std::unique_ptr<QSettings> OpenProfile() {
  if (ProfileStateNow() != ProfileState::kUsable) {
    // No file can be made or read under a device: the store stays empty.
    return std::make_unique<QSettings>(QStringLiteral("/dev/null/profile.conf"),
                                       QSettings::IniFormat);
  }
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     LoadResString(StrId::kCompanyName),
                                     LoadResString(StrId::kProductTitle));
}

QString ProfilePath() {
  // The company's own store lies beside the company folder; it is not the profile, so asking for
  // its name reads nothing of the profile's.
  const QString company = LoadResString(StrId::kCompanyName);
  const QSettings companyStore(QSettings::NativeFormat, QSettings::UserScope, company);
  return QFileInfo(companyStore.fileName()).absolutePath() + QLatin1Char('/') + company +
         QLatin1Char('/') + LoadResString(StrId::kProductTitle) + QStringLiteral(".conf");
}

ProfileState CheckProfileAtStart() {
  const QString path = ProfilePath();
  ProfileState state = ProfileState::kUsable;
  if (MakePrivateFolder(QFileInfo(path).absolutePath(), /*ownerOnly=*/false) !=
      PrivateFolderState::kPrivate) {
    state = ProfileState::kFolderRefused;
  } else {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
      if (errno == ELOOP) state = ProfileState::kLink;
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      state = ProfileState::kNotFile;
    } else if (st.st_uid != ::geteuid()) {
      state = ProfileState::kOtherOwner;
    } else if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
      // The user's own: it keeps its user's values, now for its user alone. What others could
      // have written into it is taken off through the file opened, before it is read.
      if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0) {
        qCInfo(lcCommon, "the profile %s is now readable by its user alone", native.constData());
      } else {
        qCWarning(lcCommon, "the profile %s cannot be made private", native.constData());
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) state = ProfileState::kOpenToOthers;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  if (state != ProfileState::kUsable)
    qCWarning(lcCommon,
              "the profile %s is not used: it is not a file of the user's own that only "
              "the user may write; the program runs without a network",
              qUtf8Printable(path));
  std::lock_guard<std::mutex> lock(g_checkMutex);
  g_profileState = state;
  g_refusedPath = state == ProfileState::kUsable ? QString() : path;
  return state;
}

QString ProfileRefusal() {
  ProfileState state = ProfileState::kUsable;
  QString path;
  {
    std::lock_guard<std::mutex> lock(g_checkMutex);
    state = g_profileState;
    path = g_refusedPath;
  }
  StrId reason = StrId::kPathOtherOwner;
  switch (state) {
    case ProfileState::kUsable:
      return QString();
    case ProfileState::kFolderRefused:
      return FillResText(StrId::kProfileRefused,
                         {QDir::toNativeSeparators(path),
                          FillResText(StrId::kLockFolderRefused,
                                      {QDir::toNativeSeparators(QFileInfo(path).absolutePath()),
                                       LoadResString(StrId::kPathNotUsable)})});
    case ProfileState::kLink:
      reason = StrId::kPathIsLink;
      break;
    case ProfileState::kNotFile:
      reason = StrId::kPathNotFile;
      break;
    case ProfileState::kOtherOwner:
      break;
    case ProfileState::kOpenToOthers:
      reason = StrId::kPathOpenToOthers;
      break;
  }
  return FillResText(StrId::kProfileRefused,
                     {QDir::toNativeSeparators(path), LoadResString(reason)});
}

void ForgetProfileCheck() {
  std::lock_guard<std::mutex> lock(g_checkMutex);
  g_profileState = ProfileState::kUsable;
  g_refusedPath.clear();
}

ProfileReadBatch::ProfileReadBatch() {
  ++tReadBatch.depth;
}

ProfileReadBatch::~ProfileReadBatch() {
  if (--tReadBatch.depth > 0) return;
  tReadBatch.handle.reset();
  tReadBatch.values.clear();
}

QString ProfileBatchValue(const char *name, const std::function<QString()> &make) {
  if (tReadBatch.depth == 0) return make();
  const auto found = tReadBatch.values.find(name);
  if (found != tReadBatch.values.end()) return found->second;
  QString value = make();
  tReadBatch.values[name] = value;
  return value;
}

int ProfileGetInt(const QString &section, const QString &key, int defaultValue) {
  return ReadProfile(
      [&](QSettings &profile) { return IntValue(profile.value(Key(section, key)), defaultValue); });
}

void ProfileWriteInt(const QString &section, const QString &key, int value) {
  WriteValues(section, {{key, value}});
}

QString ProfileGetString(const QString &section, const QString &key, const QString &defaultValue) {
  const QVariant value =
      ReadProfile([&](QSettings &profile) { return profile.value(Key(section, key)); });
  return value.isValid() ? value.toString() : defaultValue;
}

void ProfileWriteString(const QString &section, const QString &key, const QString &value) {
  WriteValues(section, {{key, value}});
}

void ProfileRemoveSection(const QString &section) {
  ChangeProfile([&](QSettings &settings) { settings.remove(section); });
}

WindowPos ReadProfileMainWindowPos(int desktopWidth, int desktopHeight) {
  const QString section = L(kProfileMainPosition);
  WindowPos pos;
  pos.x = ProfileGetInt(section, L("frameX"), 30);
  pos.y = ProfileGetInt(section, L("frameY"), 30);
  pos.width = ProfileGetInt(section, L("Width"), 830);
  pos.height = ProfileGetInt(section, L("Height"), 530);
  FitWindowPosToDesktop(pos.x, pos.y, pos.width, pos.height, desktopWidth, desktopHeight);
  return pos;
}

void WriteProfileMainWindowPos(const WindowPos &pos) {
  WriteValues(L(kProfileMainPosition), {{L("frameX"), pos.x},
                                        {L("frameY"), pos.y},
                                        {L("Width"), pos.width},
                                        {L("Height"), pos.height}});
}

ColumnWidths ReadProfileColumnWidths() {
  const QString section = L(kProfileMainPosition);
  ColumnWidths widths;
  for (std::size_t i = 0; i < 4; ++i) {
    widths.first[i] = ProfileGetInt(section, L(kFirstColumnKeys[i]), kFirstColumnDefault);
    widths.second[i] = ProfileGetInt(section, L(kSecondColumnKeys[i]), kSecondColumnDefault);
    if (widths.first[i] <= 10) widths.first[i] = kFirstColumnDefault;
    if (widths.second[i] <= 10) widths.second[i] = kSecondColumnDefault;
  }
  return widths;
}

void WriteProfileColumnWidths(const ColumnWidths &widths) {
  Values values;
  for (std::size_t i = 0; i < 4; ++i) {
    if (widths.first[i] > 0) values.emplace_back(L(kFirstColumnKeys[i]), widths.first[i]);
    if (widths.second[i] > 0) values.emplace_back(L(kSecondColumnKeys[i]), widths.second[i]);
  }
  WriteValues(L(kProfileMainPosition), values);
}

QString ReadProfileCsvFolder() {
  // The default folder is looked up only when none is set: a monitoring pass asks this of
  // every window.
  const QVariant value = ReadProfile([](QSettings &profile) {
    return profile.value(Key(L(kProfileMonitoring), L("csv_folder")));
  });
  return value.isValid() ? value.toString() : GetCsvFolder();
}

void WriteProfileCsvFolder(const QString &folder) {
  ProfileWriteString(L(kProfileMonitoring), L("csv_folder"), folder);
}

MonitorColors ReadProfileMonitorColors() {
  return ReadProfile([](QSettings &profile) {
    const MonitorColors defaults;
    MonitorColors colors;
    colors.background = GetColor(profile, "backCol", defaults.background);
    colors.line1 = GetColor(profile, "line1Col", defaults.line1);
    colors.line2 = GetColor(profile, "line2Col", defaults.line2);
    colors.scale = GetColor(profile, "vSclCol", defaults.scale);
    colors.scaleText = GetColor(profile, "vSclTCol", defaults.scaleText);
    return colors;
  });
}

void WriteProfileMonitorColors(const MonitorColors &colors) {
  const auto color = [](std::uint32_t value) { return QVariant(static_cast<int>(value)); };
  WriteValues(L(kProfileMonitoring), {{L("backCol"), color(colors.background)},
                                      {L("line1Col"), color(colors.line1)},
                                      {L("line2Col"), color(colors.line2)},
                                      {L("vSclCol"), color(colors.scale)},
                                      {L("vSclTCol"), color(colors.scaleText)}});
}

QString GetAutoLogTextFolder() {
  return ProfileGetString(L(kProfileTSave), L("AutoLogText"), GetLogTextFolder());
}

IntegWarnState ReadProfileIntegWarnState(std::uint32_t serial) {
  const QString section = IntegWarnSection(serial);
  IntegWarnState state;
  state.flagIllum = static_cast<std::uint8_t>(ProfileGetInt(section, L("flg_Ill"), 0));
  state.flagUv = static_cast<std::uint8_t>(ProfileGetInt(section, L("flg_Uv"), 0));
  state.valueIllum = static_cast<std::uint16_t>(ProfileGetInt(section, L("val_Ill"), 0));
  state.valueUv = static_cast<std::uint16_t>(ProfileGetInt(section, L("val_Uv"), 0));
  return state;
}

void WriteProfileIntegWarnState(std::uint32_t serial, const IntegWarnState &state) {
  WriteValues(IntegWarnSection(serial), {{L("flg_Ill"), static_cast<int>(state.flagIllum)},
                                         {L("flg_Uv"), static_cast<int>(state.flagUv)},
                                         {L("val_Ill"), static_cast<int>(state.valueIllum)},
                                         {L("val_Uv"), static_cast<int>(state.valueUv)}});
}

WarnSoundSettings ReadProfileWarnSound() {
  const QString section = L(kProfileWarnSound);
  WarnSoundSettings settings;
  settings.soundOn = ProfileGetInt(section, L("IsSoundOn"), 0);
  settings.specifyFile = ProfileGetInt(section, L("IsSpecifyFile"), 0);
  settings.file = ProfileGetString(section, L("specifiedFile"), QString());
  settings.playInterval = ProfileGetInt(section, L("PlayInterval"), 10);
  return settings;
}

void WriteProfileWarnSound(const WarnSoundSettings &settings) {
  WriteValues(L(kProfileWarnSound), {{L("IsSoundOn"), settings.soundOn},
                                     {L("IsSpecifyFile"), settings.specifyFile},
                                     {L("specifiedFile"), settings.file},
                                     {L("PlayInterval"), settings.playInterval}});
}

}  // namespace qz
