#include "app/viewpatrolhost.h"

#include "app/mainview.h"
#include "app/patrolpost.h"
#include "app/patrolthread.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "model/netquery.h"

#include <memory>
#include <utility>

namespace qz {

ViewPatrolHost::ViewPatrolHost(CQz800wMngView &view) : view_(view) {}

void ViewPatrolHost::TakeModel(PatrolModel model) {
  model_ = std::move(model);
  if (patrol_ != nullptr)
    patrol_->SetSwitches(model_.warningOn, model_.currentOn, model_.autoDownloadOn);
}

void ViewPatrolHost::ApplyReload(ReloadedModel reloaded) {
  // A reload that changed nothing the patrol does brings the automatic-download times the view
  // had from the patrol (told before the reload was asked for).
  TakeModel(std::move(reloaded.model));
  if (patrol_ == nullptr) return;
  if (reloaded.rebuildSchedule) patrol_->RebuildSchedule();
  patrol_->SettingsReloaded(reloaded.changed);
}

void ViewPatrolHost::PatrolMessage(const QString &text) {
  PostToView(view_, [view = &view_, text] { view->PatrolMessage(text); });
}

void ViewPatrolHost::ReloadSettings() {
  ApplyReload(view_.ReloadForPatrol(
      LoadUnitTree({&model_.config, !model_.items.empty(), model_.connectedSerial})));
}

ReloadedModel ViewPatrolHost::ModelOfLoad(const UnitTreeLoad &loaded) const {
  // What the view makes of the same load from the same model (CQz800wMngView::ApplyUnitTreeLoad).
  ReloadedModel reloaded;
  PatrolModel &model = reloaded.model;
  model = model_;
  ++model.generation;
  if (loaded.configTaken) model.config = loaded.config;
  if (loaded.items) model.items = *loaded.items;
  model.dateFormat = GetDateTimeFormatOrDefault(model.config);
  if (TreeStartsWithBaseUnit(model.items)) {
    const ConfigSwitches switches = SwitchesOf(model.config);
    model.warningOn = switches.warning;
    model.currentOn = switches.current;
    model.autoDownloadOn = switches.autoDownload;
  }
  const ReloadDecision decision =
      DecideReload(patrol_ != nullptr && patrol_->Schedule() != nullptr, loaded.result,
                   model_.items, model_.config, model.items, model.config);
  reloaded.changed = decision.changed;
  reloaded.rebuildSchedule = decision.rebuildSchedule;
  if (!decision.changed) KeepAutoDownloadTimes(model.items, model_.items);
  return reloaded;
}

Task<> ViewPatrolHost::ReloadSettingsTask() {
  // The settings file is read, the tree file written and the units' folders made on the
  // data-folder writer's thread: a disk that stalls holds up neither the windows nor this
  // thread's other work, and the message window names the tree file while it waits.
  auto loaded = std::make_shared<UnitTreeLoad>();
  DataWrite load;
  load.path = GetTreeInfoPath();
  load.run = [config = model_.config, haveItems = !model_.items.empty(),
              serial = model_.connectedSerial, loaded] {
    *loaded = LoadUnitTree({&config, haveItems, serial});
    return true;
  };
  const CScheduleManage *schedule = patrol_ != nullptr ? patrol_->Schedule() : nullptr;
  load.patienceMs = PassWritePatienceMs(schedule != nullptr ? schedule->EffectiveInterval() : 0);
  co_await WrittenBy(GetDataWriter(), std::move(load));
  // The patrol takes the new model at once; the windows make their tree from the same load when
  // their thread is free, and never hold the passes.
  ReloadedModel reloaded = ModelOfLoad(*loaded);
  PostToView(view_, [view = &view_, loaded] { view->ReloadForPatrol(std::move(*loaded)); });
  ApplyReload(std::move(reloaded));
}

void ViewPatrolHost::AutoDownloadTimesChanged() {
  std::vector<AutoDownloadTimes> times;
  times.reserve(model_.items.size());
  for (const UnitTreeItem &item : model_.items)
    times.push_back({item.autoDownload, item.nextAutoDownload, item.retryCount});
  PostToView(view_, [view = &view_, generation = model_.generation, times = std::move(times)] {
    view->ApplyAutoDownloadTimes(generation, times);
  });
}

void ViewPatrolHost::MonitorWindowsFollowClock(std::int64_t step) {
  PostToView(view_, [view = &view_, step] { view->MonitorWindowsFollowClock(step); });
}

bool ViewPatrolHost::BeginAutoDownload(const QString &captionText) {
  if (!hasProgress_) return false;
  PostToView(view_, [view = &view_, captionText] { view->BeginAutoDownload(captionText); });
  return true;
}

void ViewPatrolHost::EndAutoDownload() {
  PostToView(view_, [view = &view_] { view->EndAutoDownload(); });
}

void ViewPatrolHost::ShowPassHeld(PatrolHold hold) {
  PostToView(view_, [view = &view_, hold] { view->ShowPassHeld(hold); });
}

void ViewPatrolHost::NextPassTimeChanged(std::optional<std::int64_t> next) {
  PostToView(view_, [view = &view_, next] { view->NextPassTimeChanged(next); });
}

}  // namespace qz
