#pragma once
// The main view's side of the patrol, kept with the patrol on the patrol's thread: the model the
// patrol works on (its own copy of the configuration, the tree and the date template, handed over
// whole by the view at the start and at each reload) and the way its news reach the view's
// windows (posted to the view's thread, never awaited).

#include "app/patrol.h"
#include "app/unittreeload.h"
#include "model/netconfig.h"
#include "model/unittree.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qz {

class CQz800wMngView;

// The model the patrol works on.
struct PatrolModel {
  PrmNetConfig config;
  std::vector<UnitTreeItem> items;
  QString dateFormat;
  bool warningOn = true;
  bool currentOn = true;
  bool autoDownloadOn = true;
  // Which of the view's loads it is (the automatic-download times name it).
  std::uint64_t generation = 0;
  // The serial of the base unit found at start-up, written into every loaded configuration.
  std::uint32_t connectedSerial = 0;
};

// A reload's model: `changed` when what the patrol does changed (its events and times start
// again), `rebuildSchedule` when its schedule starts again from now.
struct ReloadedModel {
  PatrolModel model;
  bool changed = true;
  bool rebuildSchedule = false;
};

// The automatic-download times of one tree item.
struct AutoDownloadTimes {
  int autoDownload = 0;
  std::int64_t nextAutoDownload = 0;
  std::uint8_t retryCount = 0;
  bool operator==(const AutoDownloadTimes &) const = default;
};

class ViewPatrolHost : public PatrolHost {
 public:
  explicit ViewPatrolHost(CQz800wMngView &view);

  void Attach(Patrol &patrol) { patrol_ = &patrol; }
  CQz800wMngView &View() const { return view_; }
  // The patrol's own model; on the patrol's thread.
  void TakeModel(PatrolModel model);
  void ApplyReload(ReloadedModel reloaded);
  PrmNetConfig &MutableConfig() { return model_.config; }
  const std::vector<UnitTreeItem> &Items() const { return model_.items; }
  // Whether the view has a progress window for automatic downloads (none are run without).
  void SetHasAutoDownloadProgress(bool has) { hasProgress_ = has; }

  const PrmNetConfig &PatrolConfig() const override { return model_.config; }
  std::vector<UnitTreeItem> &PatrolTreeItems() override { return model_.items; }
  QString PatrolDateFormat() const override { return model_.dateFormat; }
  void PatrolMessage(const QString &text) override;
  void ReloadSettings() override;
  Task<> ReloadSettingsTask() override;
  void AutoDownloadTimesChanged() override;
  void MonitorWindowsFollowClock(std::int64_t step) override;
  bool BeginAutoDownload(const QString &captionText) override;
  void EndAutoDownload() override;
  void ShowPassHeld(PatrolHold hold) override;
  void NextPassTimeChanged(std::optional<std::int64_t> next) override;

 private:
  // The patrol's model after `loaded`, made from its own model as the view makes its own.
  ReloadedModel ModelOfLoad(const UnitTreeLoad &loaded) const;

  CQz800wMngView &view_;
  Patrol *patrol_ = nullptr;
  PatrolModel model_;
  bool hasProgress_ = false;
};

}  // namespace qz
