#include "app/laterwindows.h"

namespace qz {
namespace {

LaterWindowFactory g_standIns;
LaterWindowFactory *g_factory = &g_standIns;
BatteryInfoWindow *g_batteryInfoView = nullptr;

}  // namespace

std::unique_ptr<AutoDownloadProgressWindow> LaterWindowFactory::CreateAutoDownloadProgress(
    QWidget *) {
  return std::make_unique<AutoDownloadProgressWindow>();
}

std::unique_ptr<MonitoringNoticeWindow> LaterWindowFactory::CreateMonitoringNotice(QWidget *) {
  return std::make_unique<MonitoringNoticeWindow>();
}

std::unique_ptr<WarningDialogWindow> LaterWindowFactory::CreateWarningDialog(QWidget *) {
  return std::make_unique<WarningDialogWindow>();
}

std::unique_ptr<BatteryInfoWindow> LaterWindowFactory::CreateBatteryInfo(QWidget *,
                                                                         const PrmNetConfig &) {
  return std::make_unique<BatteryInfoWindow>();
}

std::unique_ptr<MonitorWindow> LaterWindowFactory::CreateMonitorWindow(
    QWidget *, const std::shared_ptr<const MonitorNetwork> &, int itemIndex) {
  return std::make_unique<MonitorWindow>(itemIndex);
}

LaterWindowFactory *SetLaterWindowFactory(LaterWindowFactory *factory) {
  LaterWindowFactory *previous = g_factory;
  g_factory = factory ? factory : &g_standIns;
  return previous == &g_standIns ? nullptr : previous;
}

LaterWindowFactory &GetLaterWindowFactory() {
  return *g_factory;
}

BatteryInfoWindow *BatteryInfoView() {
  return g_batteryInfoView;
}
void SetBatteryInfoView(BatteryInfoWindow *window) {
  g_batteryInfoView = window;
}

}  // namespace qz
