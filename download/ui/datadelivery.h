#pragma once
// The delivery of automatically downloaded data files beside the patrol: by mail or FTP as the
// settings' SUCP route says, each a job with its bounded wait, one delivery after another, with
// the list of files whose delivery failed (download/sendfail.h).

#include "download/sendfail.h"
#include "model/netconfig.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

class DataFileDelivery {
 public:
  // The results of the new file's delivery: the mail result (route 0) and the FTP result
  // (route 1), 0 for the other route; as the auto-download log records them.
  using Finished = std::function<void(std::int8_t mailResult, std::int8_t ftpResult)>;

  DataFileDelivery();
  // Ends what is under way; no `finished` follows.
  ~DataFileDelivery();
  DataFileDelivery(const DataFileDelivery &) = delete;
  DataFileDelivery &operator=(const DataFileDelivery &) = delete;

  // Hands over the delivery of a saved data file; it starts after those handed over before and
  // returns at once. The files of the list are delivered first: one delivered leaves the list
  // (and the disk, unless the settings keep data files). Then the new file: delivered, it goes
  // unless kept; failed, it joins the list, and the message window names it with the code (and
  // why, when that is known). The list is written at the end. `finished` then receives the
  // results of the new file, on the main thread.
  void Start(const PrmNetConfig &config, const QString &path, const QString &deliveryName,
             const QString &unitName, Finished finished);
  // A delivery is under way or waits.
  bool Busy() const;
  // The list as the last delivery left it.
  const std::vector<SendFailEntry> &List() const;

 private:
  struct Lane;
  std::shared_ptr<Lane> lane_;
};

}  // namespace qz
