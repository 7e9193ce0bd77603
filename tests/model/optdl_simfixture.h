// A simulated base unit on a real socket, reached through the program's link and worker.
#pragma once

#include "model/dlcommon.h"
#include "model/netconfig.h"
#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "protocol/cmdjob.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/common/le_fields.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qz::test {

constexpr std::uint32_t kBaseSerial = 0x009A0001;  // model 77
const std::array<std::uint8_t, 8> kGroupIdBytes = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kGroupCh = 1;

inline std::uint32_t SerialOfModel(int model, std::uint32_t n) {
  return (static_cast<std::uint32_t>(model) << 17) | n;
}

// A remote unit registered in group "G1".
inline RegRemoteUnit RegisteredUnit(std::uint32_t serial, int number, int route = 0) {
  RegRemoteUnit u;
  u.serial = serial;
  u.number = number;
  u.route = static_cast<std::uint8_t>(route);
  u.name = QStringLiteral("U%1").arg(number);
  return u;
}

// The network model of the simulated base unit: group "G1" with these units.
inline PrmNetConfig MakeConfig(const std::vector<RegRemoteUnit> &units) {
  PrmNetConfig config;
  config.SetBaseSerial(kBaseSerial);
  RegGroup g;
  g.name = QStringLiteral("G1");
  g.groupIdLow = 0x04030201;
  g.groupIdHigh = 0x08070605;
  g.channel = kGroupCh;
  config.AddGroup(g);
  for (RegRemoteUnit u : units) {
    u.groupName = g.name;
    u.groupIdLow = g.groupIdLow;
    u.groupIdHigh = g.groupIdHigh;
    u.channel = g.channel;
    config.AddRemoteUnit(u);
  }
  std::vector<GroupInfo> list;
  BuildGroupInfoList(config, list);
  config.AssignGroupList(list);
  return config;
}

// A base unit with one group "G1"; the tests add their units.
inline sim::Scenario BaseScenario() {
  sim::Scenario s;
  sim::BaseUnit base;
  base.serial = kBaseSerial;
  base.busyReplies = 0;
  sim::Group g;
  g.name = "G1";
  g.ch = kGroupCh;
  g.id = kGroupIdBytes;
  base.groups.push_back(g);
  s.bases.push_back(base);
  return s;
}

// A record header as a unit sends it (64 bytes): interval, oldest time, byte 11 = 1, bytes
// 12-15 = 1234, transfer and memory byte counts, serial and the two channel kinds.
inline Bytes Header(std::uint32_t serial, int interval, std::int64_t oldest, int transfer,
                    int memory, int kind1 = 13, int kind2 = 208) {
  Bytes h(64, 0);
  Put16(h, 0, static_cast<unsigned>(interval));
  Put64(h, 2, oldest);
  h[11] = 1;
  Put32(h, 12, 1234);
  Put16(h, 30, static_cast<unsigned>(transfer));
  Put16(h, 32, static_cast<unsigned>(memory));
  Put32(h, 36, serial);
  h[42] = static_cast<std::uint8_t>(kind1);
  h[43] = static_cast<std::uint8_t>(kind2);
  return h;
}

// What a download finisher handed over, as the tests look at it.
struct FinishedDownload {
  int result = -100;
  RecordHeader record;
  Bytes header, data;
  std::int64_t first = 0, newest = 0;
  int status = 0, error = 0;
  void Take(const DownloadFields &out) {
    record = out.headerRecord;
    header = out.header;
    data = out.data;
    first = out.firstTime;
    newest = out.newestTime;
    status = out.status;
    error = out.errorCode;
  }
};

// `n` bytes that do not repeat with any short period.
inline Bytes PatternBytes(std::size_t n, unsigned seed) {
  Bytes b(n);
  unsigned x = seed * 2654435761u + 1;
  for (auto &v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

// Keeps the job events it receives: "+11 <index>" per command, "+12 <failures>" at the end.
class JobEventLog : public QObject {
 public:
  std::vector<std::string> events;

 protected:
  bool event(QEvent *e) override {
    if (e->type() != CmdEndedEventType() && e->type() != JobEndedEventType())
      return QObject::event(e);
    const auto *je = static_cast<CmdJobEvent *>(e);
    events.push_back((e->type() == CmdEndedEventType() ? "+11 " : "+12 ") +
                     std::to_string(je->value()));
    return true;
  }
};

// Runs the simulator in a temporary folder and points the program's link at it.
class SimRunner {
 protected:
  ~SimRunner() { StopSim(); }

  void StopSim() {
    if (sim_) sim_->SetRequestObserver(nullptr);
    SetLinkForTesting(nullptr);
    if (sim_) sim_->Stop();
    sim_.reset();
    link_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
  }

  // Starts (or starts again) the simulator with the scenario.
  void StartSim(const sim::Scenario &scenario) {
    StopSim();
    char name[] = "/tmp/qzdlXXXXXX";
    folder_ = ::mkdtemp(name);
    sim_ = std::make_unique<sim::Simulator>(scenario);
    std::string error;
    ASSERT_TRUE(sim_->Start(folder_, &error)) << error;
    link_ = std::make_unique<SocketLink>(folder_);
    SetLinkForTesting(link_.get());
  }

  // The requests of one command, in order.
  std::vector<sim::LogEntry> Requests(const std::string &command) const {
    std::vector<sim::LogEntry> out;
    for (const auto &e : sim_->RequestLog()) {
      if (e.command == command) out.push_back(e);
    }
    return out;
  }

  static std::string Item(const sim::LogEntry &e, const std::string &key) {
    auto it = e.items.find(key);
    return it == e.items.end() ? "<absent>" : std::string(it->second.begin(), it->second.end());
  }

  std::string folder_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<SocketLink> link_;
};

class SimFixture : public ::testing::Test, protected SimRunner {
 protected:
  void TearDown() override { StopSim(); }
};

}  // namespace qz::test
