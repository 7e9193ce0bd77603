/*
 * Turns a log into text and runs the dialog that writes that text to a file. MakeLogText refuses a
 * short path, an unreadable log or an empty one; otherwise it joins a header line and one line per
 * record, each converted and cut by AnsiLine. ExportLogText adds a direct file write to that. The
 * dialog keeps the separator and the monthly-copy folder in the profile and builds the text on the
 * GUI thread. It then waits in a coroutine held by run_ while the data writer saves the file.
 */
#include "download/ui/logtotext.h"

#include "common/datawriter.h"
#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/ui/choosers.h"
#include "download/autodllog.h"
#include "download/savedata.h"
#include "monitor/alarmlog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qz {
namespace {

// Profile section and keys shared by the separator radios and the monthly-copy folder.
constexpr char kSection[] = "TSave_Settings";
constexpr char kSeparatorKey[] = "CsvSepLogAuto";
constexpr char kFolderKey[] = "AutoLogText";
constexpr std::size_t kLineLimit = 255;

// A line in ANSI, cut to the limit without splitting a double-byte character and ending in
// CR LF.
std::string AnsiLine(const QString &line) {
  std::string text = WideToAnsi(line);
  if (text.size() <= kLineLimit) return text;
  // A longer line loses its last two bytes, is cut to at most 253 bytes, and then gets CR LF, so
  // it ends at 255 bytes or fewer; a line within the limit is returned as converted.
  std::string body = text.substr(0, text.size() >= 2 ? text.size() - 2 : 0);
  std::string cut;
  for (std::size_t i = 0; i < body.size();) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    // Bytes 0x81–0x9F and 0xE0–0xFC are taken as the first of a two-byte character, so the pair is
    // kept or dropped whole. With 252 bytes kept and a two-byte character next, 254 would pass
    // 253, so the line ends at 252 bytes plus CR LF.
    const std::size_t n = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    if (cut.size() + n > kLineLimit - 2) break;
    cut.append(body, i, n);
    i += n;
  }
  return cut + "\r\n";
}

}  // namespace

StrId ExportLogText(int log, const QString &path, int separator, const PrmNetConfig &config) {
  std::string text;
  const StrId made = MakeLogText(log, path, separator, config, text);
  if (made != StrId::kLogExported) return made;
  // The whole text is made first, so a refusal writes nothing.
  return WriteFileChecked(path, text) ? StrId::kLogExported : StrId::kFileSaveFailed;
}

StrId MakeLogText(int log, const QString &path, int separator, const PrmNetConfig &config,
                  std::string &text) {
  text.clear();
  // A path of two characters or fewer, empty included, is refused before any log is read.
  if (path.size() <= 2) return StrId::kNoOutputFileName;
  std::vector<std::string> lines;
  // Any log value other than 0 exports the warning log.
  if (log == 0) {
    AutoDlLog autoDl;
    autoDl.SetConfig(config);
    if (!autoDl.Loaded()) return StrId::kFileReadError;
    if (autoDl.Size() == 0) return StrId::kNoLogToExport;
    // The header comes from a default-constructed record in mode 2 and records use mode 1; the log
    // dialog's lists use mode 0.
    lines.push_back(AnsiLine(autoDl.FormatRecord(AutoDlLogRecord(), 2, separator)));
    for (std::size_t i = 0; i < autoDl.Size(); ++i)
      lines.push_back(AnsiLine(autoDl.FormatRecord(autoDl.RecordAt(i), 1, separator)));
  } else {
    AlarmLog alarm;
    alarm.SetConfig(config);
    if (!alarm.Load()) return StrId::kFileReadError;
    if (alarm.Size() == 0) return StrId::kNoLogToExport;
    lines.push_back(AnsiLine(alarm.FormatRecord(AlarmLogRecord(), 2, separator)));
    for (std::size_t i = 0; i < alarm.Size(); ++i)
      lines.push_back(AnsiLine(alarm.FormatRecord(alarm.RecordAt(i), 1, separator)));
  }
  for (const std::string &line : lines) text += line;
  return StrId::kLogExported;
}

CLogToText::CLogToText(QWidget *parent, int selectedLog, const PrmNetConfig &config,
                       const QString &autoDlLogName, const QString &warningLogName)
    : QDialog(parent), config_(config), run_(std::make_unique<TaskSlot>()) {
  setWindowTitle(LoadResString(StrId::kLogToTextTitle));
  separator_ = ProfileGetInt(QLatin1String(kSection), QLatin1String(kSeparatorKey), 0);

  auto *layout = new QVBoxLayout(this);
  auto *exportBox = new QGroupBox(LoadResString(StrId::kLogToTextExport), this);
  auto *grid = new QGridLayout(exportBox);
  grid->addWidget(new QLabel(LoadResString(StrId::kLogToTextLog), exportBox), 0, 0);
  combo_ = new QComboBox(exportBox);
  combo_->addItem(autoDlLogName);
  combo_->addItem(warningLogName);
  // Only 1 preselects the warning log; any other value picks the auto-download log.
  combo_->setCurrentIndex(selectedLog == 1 ? 1 : 0);
  grid->addWidget(combo_, 0, 1, 1, 4);
  grid->addWidget(new QLabel(LoadResString(StrId::kLogToTextSeparator), exportBox), 1, 0);
  separators_ = new QButtonGroup(this);
  const StrId separatorNames[4] = {StrId::kLogToTextComma, StrId::kLogToTextTab,
                                   StrId::kLogToTextSpace, StrId::kLogToTextSemicolon};
  for (int i = 0; i < 4; ++i) {
    auto *radio = new QRadioButton(LoadResString(separatorNames[i]), exportBox);
    separators_->addButton(radio, i);
    grid->addWidget(radio, 1, 1 + i);
  }
  // A stored value outside 0–3 checks the first radio, while separator_ keeps the stored value
  // until a radio is clicked or an export runs.
  if (auto *b = separators_->button(separator_ >= 0 && separator_ <= 3 ? separator_ : 0))
    b->setChecked(true);
  grid->addWidget(new QLabel(LoadResString(StrId::kLogToTextFileName), exportBox), 2, 0);
  auto *choose = new QPushButton(LoadResString(StrId::kLogToTextChoose), exportBox);
  grid->addWidget(choose, 2, 1);
  pathLabel_ = new QLabel(exportBox);
  pathLabel_->setMinimumWidth(260);
  grid->addWidget(pathLabel_, 2, 2, 1, 3);
  status_ = new QLabel(exportBox);
  status_->setObjectName(QStringLiteral("status"));
  grid->addWidget(status_, 3, 0, 1, 4);
  auto *write = new QPushButton(LoadResString(StrId::kLogToTextWrite), exportBox);
  write_ = write;
  grid->addWidget(write, 3, 4);
  layout->addWidget(exportBox);

  auto *autoBox = new QGroupBox(LoadResString(StrId::kLogToTextAutoExport), this);
  auto *autoLayout = new QHBoxLayout(autoBox);
  auto *folder = new QPushButton(LoadResString(StrId::kLogToTextFolder), autoBox);
  folderLabel_ = new QLabel(GetAutoLogTextFolder(), autoBox);
  autoLayout->addWidget(folder);
  autoLayout->addWidget(folderLabel_, 1);
  layout->addWidget(autoBox);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *close = new QPushButton(LoadResString(StrId::kLogToTextClose), this);
  auto *help = new QPushButton(LoadResString(StrId::kLogToTextHelp), this);
  buttons->addWidget(close);
  buttons->addWidget(help);
  layout->addLayout(buttons);

  // idClicked fires on a user click, not on setChecked, so checking a radio above does not rewrite
  // the profile.
  connect(separators_, &QButtonGroup::idClicked, this, [this](int) { OnSeparatorClicked(); });
  connect(choose, &QPushButton::clicked, this, &CLogToText::OnChooseFile);
  connect(write, &QPushButton::clicked, this, &CLogToText::OnExport);
  connect(folder, &QPushButton::clicked, this, &CLogToText::OnChooseFolder);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, &CLogToText::OnHelp);
}

CLogToText::~CLogToText() = default;

void CLogToText::OnSeparatorClicked() {
  // checkedId is -1 when no radio is checked; max turns that into 0, the first radio.
  separator_ = std::max(0, separators_->checkedId());
  ProfileWriteInt(QLatin1String(kSection), QLatin1String(kSeparatorKey), separator_);
}

void CLogToText::OnChooseFile() {
  QString filter = LoadResString(StrId::kTextFileFilter);
  // "テキストファイル(*.txt)|*.txt||" in the form of the file chooser.
  const int bar = filter.indexOf(QLatin1Char('|'));
  // Only the text before the first bar is passed as the filter; a bar at index 0 leaves the string
  // whole.
  if (bar > 0) filter = filter.left(bar);
  QString chosen = GetChooserService().ChooseSaveFile(this, QString(), path_, filter);
  if (chosen.isEmpty()) return;
  // .txt is added when the name has no dot or its last dot lies in a folder name: in "C:/a.b/log"
  // the dot is at 4 and the last slash at 6, giving "C:/a.b/log.txt".
  if (!chosen.contains(QLatin1Char('.'), Qt::CaseSensitive) ||
      chosen.lastIndexOf(QLatin1Char('.')) < chosen.lastIndexOf(QLatin1Char('/')))
    chosen += QStringLiteral(".txt");
  path_ = chosen;
  pathLabel_->setText(path_);
}

void CLogToText::OnChooseFolder() {
  const QString chosen = GetChooserService().ChooseFolder(this, LoadResString(StrId::kChooseFolder),
                                                          folderLabel_->text());
  if (chosen.isEmpty()) return;
  // The monthly copies are written without the user: a folder they cannot go to is refused
  // now, and the one in use stays.
  if (!CanCreateFileIn(chosen)) {
    ShowMessageBox(FillResText(StrId::kFolderNotWritable, {QDir::toNativeSeparators(chosen)}),
                   MsgButtons::kOk, MsgIcon::kExclamation);
    return;
  }
  folderLabel_->setText(chosen);
  // Stored only after the check passes, so a refused folder leaves both the label and the profile
  // as they were.
  ProfileWriteString(QLatin1String(kSection), QLatin1String(kFolderKey), chosen);
}

void CLogToText::OnExport() {
  // A click while a handed-over file is still unwritten does nothing.
  if (Saving()) return;
  // Read again here so the export uses the checked radio even if no click stored it.
  separator_ = std::max(0, separators_->checkedId());
  std::string text;
  // The text is built now from the chosen log and path; a refusal is shown and nothing reaches the
  // writer.
  const StrId id = MakeLogText(combo_->currentIndex(), path_, separator_, config_, text);
  if (id != StrId::kLogExported) {
    ShowMessageBox(id, MsgButtons::kOk, MsgIcon::kExclamation);
    return;
  }
  // The coroutine is held in run_, whose Running state is what Saving reports.
  run_->Start(Export(path_, std::move(text)));
}

bool CLogToText::Saving() const {
  return run_->Running();
}

Task<> CLogToText::Export(QString path, std::string text) {
  // The file is written beside the windows and the patrol; the dialog says so until it is.
  write_->setEnabled(false);
  status_->setText(LoadResString(StrId::kDataFileSaving));
  DataWrite write;
  write.path = path;
  write.patienceMs = DataSavePatienceMs(config_);
  write.run = [path, text = std::move(text)] { return WriteFileChecked(path, text); };
  // A failed write is reported from done as part of the write itself, and the message box below
  // shows the outcome once this coroutine resumes.
  write.done = [path](bool written) {
    if (!written) ReportSaveFailure(path);
  };
  const bool written = co_await WrittenBy(GetDataWriter(), std::move(write));
  status_->setText(QString());
  write_->setEnabled(true);
  ShowMessageBox(written ? StrId::kLogExported : StrId::kFileSaveFailed, MsgButtons::kOk,
                 written ? MsgIcon::kInformation : MsgIcon::kExclamation);
}

void CLogToText::OnHelp() {
  if (!OpenDocument(ProgramFolderPath(LoadResString(StrId::kHelpFile))))
    ShowMessageBox(StrId::kHelpMissing);
}

}  // namespace qz
