// How a simulated base unit answers the program's commands: base-unit check, optical unit
// information and download, radio download and current readings.
#pragma once

#include "sim/scenario.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace qz::sim {

// What a base unit has going on: the download or the current-readings request under way.
struct BaseSession {
  // Recorded data being handed out by the optical or the radio download.
  bool downloading = false;
  Bytes header;
  Bytes data;
  std::size_t sent = 0;
  bool headerSent = false;
  // Radio work: the remote unit asked, "still busy" replies left, when it began.
  bool radio = false;
  bool reachable = false;
  int busyLeft = 0;
  std::chrono::steady_clock::time_point radioStart;
  // Current readings being gathered.
  bool readings = false;
  int format = 1;
  Bytes records;
};

// The reply items of a base unit to one request. `startTime` is when the simulator started: the
// newest record of a unit without its own `newest` lies on it.
ItemMap AnswerCommand(BaseUnit &base, BaseSession &session, const std::string &command,
                      const ItemMap &items, std::time_t startTime);

// The record header and data a download of one block (0 or 1: the first or second remote
// number) of a unit delivers for a request. `dataNumberFrom` >= 0 asks for the records from
// that data number on; otherwise `seconds` > 0 for those of the last `seconds` before the newest
// record, 0 for all of them.
void PrepareDownload(const RemoteUnit &u, const std::string &groupName, int block,
                     int dataNumberFrom, std::int64_t seconds, std::time_t startTime, Bytes &header,
                     Bytes &data);

}  // namespace qz::sim
