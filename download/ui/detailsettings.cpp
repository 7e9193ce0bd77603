#include "download/ui/detailsettings.h"

#include "common/launcher.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "download/halfmode.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qz {
namespace {

constexpr unsigned kTitleId = 34800;
constexpr unsigned kIllumUvGroupId = 34801;
constexpr unsigned kCo2GroupId = 34802;
constexpr unsigned kAsUtilityId = 34803;
constexpr unsigned kIllumUvId = 34804;
constexpr unsigned kTempHumId = 34805;
constexpr unsigned kIllumUvTempHumId = 34806;
constexpr unsigned kCo2Id = 34807;
constexpr unsigned kCo2TempHumId = 34808;
constexpr unsigned kNoteId = 34809;
constexpr unsigned kSetId = 34810;
constexpr unsigned kCloseId = 34811;
constexpr unsigned kHelpId = 34812;
constexpr unsigned kHelpFileId = 2144;
constexpr unsigned kHelpMissingId = 1020;

// A group of four radio buttons with ids 0 to 3 and the note below them.
QGroupBox *MakeGroup(QWidget *parent, unsigned title, std::initializer_list<unsigned> texts,
                     int firstControlId, QButtonGroup *&group) {
  auto *box = new QGroupBox(LoadResString(title), parent);
  auto *layout = new QVBoxLayout(box);
  group = new QButtonGroup(box);
  int id = 0;
  for (unsigned text : texts) {
    auto *radio = new QRadioButton(LoadResString(text), box);
    radio->setObjectName(QStringLiteral("radio%1").arg(firstControlId + id));
    group->addButton(radio, id++);
    layout->addWidget(radio);
  }
  auto *note = new QLabel(LoadResString(kNoteId), box);
  note->setWordWrap(true);
  layout->addWidget(note);
  return box;
}

}  // namespace

CDownloadDetailSettings::CDownloadDetailSettings(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(kTitleId));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(MakeGroup(this, kIllumUvGroupId,
                              {kAsUtilityId, kIllumUvId, kTempHumId, kIllumUvTempHumId}, 1055,
                              illumUv_));
  layout->addWidget(
      MakeGroup(this, kCo2GroupId, {kAsUtilityId, kCo2Id, kTempHumId, kCo2TempHumId}, 1059, co2_));
  auto *buttons = new QHBoxLayout;
  auto *set = new QPushButton(LoadResString(kSetId), this);
  auto *close = new QPushButton(LoadResString(kCloseId), this);
  auto *help = new QPushButton(LoadResString(kHelpId), this);
  set->setObjectName(QStringLiteral("button1"));
  close->setObjectName(QStringLiteral("button2"));
  help->setObjectName(QStringLiteral("button1008"));
  set->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(set);
  buttons->addWidget(close);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(set, &QPushButton::clicked, this, &CDownloadDetailSettings::OnSet);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, &CDownloadDetailSettings::OnHelp);

  SetIllumUvChoice(ReadDetailSetting(kProfileHowIllUv));
  SetCo2Choice(ReadDetailSetting(kProfileHowCo2));
}

int CDownloadDetailSettings::IllumUvChoice() const {
  return std::max(0, illumUv_->checkedId());
}
int CDownloadDetailSettings::Co2Choice() const {
  return std::max(0, co2_->checkedId());
}

void CDownloadDetailSettings::SetIllumUvChoice(int value) {
  illumUv_->button(value >= 0 && value <= 3 ? value : 0)->setChecked(true);
}
void CDownloadDetailSettings::SetCo2Choice(int value) {
  co2_->button(value >= 0 && value <= 3 ? value : 0)->setChecked(true);
}

void CDownloadDetailSettings::OnSet() {
  WriteDetailSetting(kProfileHowIllUv, IllumUvChoice());
  WriteDetailSetting(kProfileHowCo2, Co2Choice());
  accept();
}

void CDownloadDetailSettings::OnHelp() {
  // The radio download's help topic lives in the help file beside the program.
  if (!OpenDocument(ProgramFolderPath(LoadResString(kHelpFileId)))) ShowMessageBox(kHelpMissingId);
}

}  // namespace qz
