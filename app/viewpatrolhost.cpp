#include "app/viewpatrolhost.h"

#include "app/mainview.h"
#include "app/patrolpost.h"
#include "app/patrolthread.h"
#include "common/datawriter.h"
#include "common/folders.h"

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
  // The windows take the new tree.
  const HandBack<ReloadedModel> back;
  PostToView(view_, [view = &view_, back, loaded] {
    back.Set(view->ReloadForPatrol(std::move(*loaded)));
  });
  ApplyReload(co_await back.Wait());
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
