/*
 * Shows two groups of four radio choices, one for the illum/UV units and one for the CO2 units,
 * loaded from the profile when the dialog is built and written back only when Set is pressed.
 * MakeGroup builds each group and gives its buttons ids 0 to 3 in the order of the texts, so the
 * checked id is the very value stored in the profile. Close rejects the dialog and writes nothing.
 */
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

// A group of four radio buttons with ids 0 to 3 and the note below them.
QGroupBox *MakeGroup(QWidget *parent, StrId title, std::initializer_list<StrId> texts,
                     int firstControlId, QButtonGroup *&group) {
  auto *box = new QGroupBox(LoadResString(title), parent);
  auto *layout = new QVBoxLayout(box);
  group = new QButtonGroup(box);
  int id = 0;
  for (StrId text : texts) {
    auto *radio = new QRadioButton(LoadResString(text), box);
    // Object names count up from firstControlId: the first group gets radio1055 to radio1058 and
    // the second radio1059 to radio1062.
    radio->setObjectName(QStringLiteral("radio%1").arg(firstControlId + id));
    // The id is the button's position in `texts`, which ties each choice to the number kept in the
    // profile.
    group->addButton(radio, id++);
    layout->addWidget(radio);
  }
  auto *note = new QLabel(LoadResString(StrId::kDetailNote), box);
  note->setWordWrap(true);
  layout->addWidget(note);
  return box;
}

}  // namespace

CDownloadDetailSettings::CDownloadDetailSettings(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kDetailTitle));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(MakeGroup(this, StrId::kDetailIllumUvGroup,
                              {StrId::kDetailAsUtility, StrId::kDetailIllumUv,
                               StrId::kDetailTempHum, StrId::kDetailIllumUvTempHum},
                              1055, illumUv_));
  layout->addWidget(MakeGroup(
      this, StrId::kDetailCo2Group,
      {StrId::kDetailAsUtility, StrId::kDetailCo2, StrId::kDetailTempHum, StrId::kDetailCo2TempHum},
      1059, co2_));
  auto *buttons = new QHBoxLayout;
  auto *set = new QPushButton(LoadResString(StrId::kDetailSet), this);
  auto *close = new QPushButton(LoadResString(StrId::kDetailClose), this);
  auto *help = new QPushButton(LoadResString(StrId::kDetailHelp), this);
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

  // Runs only after both groups exist. The setters map any stored value outside 0 to 3 to 0, so a
  // profile value of 7 shows the first choice.
  SetIllumUvChoice(ReadDetailSetting(kProfileHowIllUv));
  SetCo2Choice(ReadDetailSetting(kProfileHowCo2));
}

int CDownloadDetailSettings::IllumUvChoice() const {
  // checkedId() gives -1 when no button is checked; the max turns that into 0, so callers only
  // ever see 0 to 3.
  return std::max(0, illumUv_->checkedId());
}
int CDownloadDetailSettings::Co2Choice() const {
  return std::max(0, co2_->checkedId());
}

void CDownloadDetailSettings::SetIllumUvChoice(int value) {
  // The range check keeps button() from being asked for an id that has no button; any other value
  // checks choice 0.
  illumUv_->button(value >= 0 && value <= 3 ? value : 0)->setChecked(true);
}
void CDownloadDetailSettings::SetCo2Choice(int value) {
  co2_->button(value >= 0 && value <= 3 ? value : 0)->setChecked(true);
}

// Both values are written before accept(). Closing through reject leaves the profile as it was.
void CDownloadDetailSettings::OnSet() {
  WriteDetailSetting(kProfileHowIllUv, IllumUvChoice());
  WriteDetailSetting(kProfileHowCo2, Co2Choice());
  accept();
}

void CDownloadDetailSettings::OnHelp() {
  // The radio download's help topic lives in the help file beside the program.
  if (!OpenDocument(ProgramFolderPath(LoadResString(StrId::kHelpFile))))
    ShowMessageBox(StrId::kHelpMissing);
}

}  // namespace qz
