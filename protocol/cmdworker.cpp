#include "protocol/cmdworker.h"

#include "common/logcat.h"
#include "platform/qvlink.h"
#include "protocol/jobrelay.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace qz {
namespace {

constexpr int kUsbOpenTries = 3;
constexpr auto kUsbOpenPause = std::chrono::milliseconds(300);
constexpr int kLanOpenTries = 3;
constexpr std::uint32_t kLanOpenWindowMs = 10000;

// The base unit a command talks to, for the log: the USB serial or the LAN address and port
// (never the link text).
std::string LinkName(const CmdBase &cmd) {
  char text[32];
  if (cmd.lanAddress.empty()) {
    std::snprintf(text, sizeof text, "USB %08X", static_cast<unsigned>(cmd.link));
    return text;
  }
  return "LAN " + cmd.lanAddress + ":" + std::to_string(cmd.lanPort);
}

// "EWRSC, EWRSC" for the log: the commands' names (null entries left out).
std::string CommandNames(const std::vector<CmdPtr> &commands) {
  std::string names;
  for (const CmdPtr &cmd : commands) {
    if (!cmd) continue;
    if (!names.empty()) names += ", ";
    names += cmd->name;
  }
  return names.empty() ? std::string("none") : names;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ClearBuffers(std::int32_t handle) {
  Link().QvQZ800_ClearCommBuf(handle, 1);
  Link().QvQZ800_ClearCommBuf(handle, 0);
}

// Receives one reply into `buffer` (sized to the receive buffer and zero-filled first) and cuts
// it to the bytes received. A negative result, or a count the buffer cannot hold, is a failure of
// the library at `phase`.
void Receive(const CmdPtr &cmd, Bytes &buffer, int timeout, CmdPhase phase) {
  buffer.assign(kReplyBufferSize, 0);
  const int n = Link().QvQZ800_RecvComm(cmd->link, buffer.data(), kReplyBufferSize, timeout);
  if (n < 0) throw CmdExceptionDllError(cmd, phase, n);
  if (n > kReplyBufferSize) throw CmdExceptionDllError(cmd, phase, kLinkTooLarge);
  buffer.resize(static_cast<std::size_t>(n));
}

void Send(const CmdPtr &cmd, const Bytes &frame, CmdPhase phase) {
  ClearBuffers(cmd->link);
  const int r = Link().QvQZ800_SendComm(cmd->link, frame.data(), static_cast<int>(frame.size()));
  if (r != 0) throw CmdExceptionDllError(cmd, phase, r);
}

// State of one job as the worker runs it.
class JobRunner {
 public:
  JobRunner(CmdJobRelay &job, const std::vector<CmdPtr> &commands, std::uint32_t repeatDeadlineMs,
            const CmdJobReports &reports)
      : job_(job), commands_(commands), repeatDeadlineMs_(repeatDeadlineMs), reports_(reports) {}

  // Runs the commands, closes the link and reports the end of the job; whatever the commands
  // or the link throw ends the job as failed.
  void Run();

 private:
  void RunCommands(int &failures);
  void Attempt(const CmdPtr &cmd);
  void TakeLink(const CmdPtr &cmd);
  void Exchange(const CmdPtr &cmd);
  void RepeatRound(const CmdPtr &cmd);
  void SendFinishRequest(const CmdPtr &cmd);
  void NoteReply(const CmdPtr &cmd);
  void CloseOpenLink();
  void PostCommandEnded(int index) {
    if (reports_.hasOwner) job_.Post(reports_.home, reports_.run, false, index);
  }
  void PostJobEnded(int failures) { job_.Post(reports_.home, reports_.run, true, failures); }

  CmdJobRelay &job_;
  const std::vector<CmdPtr> &commands_;
  const std::uint32_t repeatDeadlineMs_;
  const CmdJobReports &reports_;
  CmdPtr linkOwner_;            // the command whose link is open; null when none is
  std::uint32_t lastLife_ = 0;  // tick of the attempt's start or its last reply that was not busy
};

void JobRunner::Run() {
  int failures = 0;
  // Something other than a command failure thrown by a command's own code, the link library or
  // the memory allocator ends the job with one failure more, as a lost link does, instead of
  // taking the process down; the link is closed all the same.
  bool fault = false;
  try {
    RunCommands(failures);
  } catch (const std::exception &e) {
    qCWarning(lcProtocol, "command job (%s): fault while running: %s",
              CommandNames(commands_).c_str(), e.what());
    fault = true;
  } catch (...) {
    qCWarning(lcProtocol, "command job (%s): fault while running", CommandNames(commands_).c_str());
    fault = true;
  }
  try {
    CloseOpenLink();
  } catch (const std::exception &e) {
    qCWarning(lcProtocol, "command job (%s): fault while closing the link: %s",
              CommandNames(commands_).c_str(), e.what());
    fault = true;
  } catch (...) {
    qCWarning(lcProtocol, "command job (%s): fault while closing the link",
              CommandNames(commands_).c_str());
    fault = true;
  }
  const int failed = failures + (fault ? 1 : 0);
  qCInfo(lcProtocol, "command job (%s) ended%s, failed commands: %d",
         CommandNames(commands_).c_str(), job_.cancel.load() ? " (cancelled)" : "", failed);
  PostJobEnded(failed);
}

void JobRunner::RunCommands(int &failures) {
  bool endJob = false;
  for (std::size_t index = 0; index < commands_.size() && !endJob; ++index) {
    const CmdPtr cmd = commands_[index];
    const int idx = static_cast<int>(index);
    if (!cmd) {
      PostCommandEnded(idx);
      continue;
    }
    for (int attempt = 0;; ++attempt) {
      try {
        Attempt(cmd);
        PostCommandEnded(idx);
        break;
      } catch (const CmdExceptionDllError &e) {
        cmd->progress = e.phase;
        cmd->statusB = static_cast<std::uint16_t>(1000u - static_cast<std::uint32_t>(e.libResult));
        if (e.libResult == kLinkLost || e.libResult == kLinkNoDevice) {
          ++failures;
          endJob = true;
          break;
        }
        if (attempt < cmd->retries) continue;
        PostCommandEnded(idx);
        ++failures;
        endJob = cmd->abortJobOnFailure != 0;
        break;
      } catch (const CmdExceptionError &e) {
        cmd->progress = e.phase;
        if (attempt < cmd->retries) continue;
        PostCommandEnded(idx);
        ++failures;
        endJob = cmd->abortJobOnFailure != 0;
        break;
      } catch (const CmdExceptionCancel &e) {
        cmd->progress = e.phase;
        PostCommandEnded(idx);
        endJob = true;
        break;
      } catch (const CmdExceptionTimeout &e) {
        cmd->progress = e.phase;
        cmd->statusB = 0;
        PostCommandEnded(idx);
        ++failures;
        endJob = true;
        break;
      }
    }
  }
}

void JobRunner::Attempt(const CmdPtr &cmd) {
  if (job_.cancel.load()) throw CmdExceptionCancel(cmd, kPhaseStart);
  TakeLink(cmd);

  job_.startTick = TickCount();
  job_.repeatLimit = cmd->Timeout(kPhaseRepeatLimit);
  lastLife_ = job_.startTick;
  cmd->progress = 0;
  cmd->statusA = 0;
  cmd->statusB = 0;
  if (int rc = cmd->Prepare()) throw CmdExceptionError(cmd, kPhasePrepare, rc);

  Exchange(cmd);
  if (cmd->RepeatPause() != 0) {
    do {
      RepeatRound(cmd);
    } while (cmd->More());
  }
  ClearBuffers(cmd->link);
  cmd->ReceiveOnlyMode();  // every command answers 3: straight on to the commit
  cmd->Commit();
  cmd->progress = kPhaseCommitted;
}

// A LAN command whose address and port match those of the open link's command keeps that link;
// everything else gets a fresh link, so a USB command opens anew for every attempt.
void JobRunner::TakeLink(const CmdPtr &cmd) {
  if (linkOwner_ && !cmd->lanAddress.empty() && cmd->lanAddress == linkOwner_->lanAddress &&
      cmd->lanPort == linkOwner_->lanPort) {
    cmd->link = linkOwner_->link;
    return;
  }
  CloseOpenLink();
  OpenLink(cmd);
  linkOwner_ = cmd;
}

void JobRunner::CloseOpenLink() {
  if (!linkOwner_) return;
  CloseLink(linkOwner_);
  linkOwner_.reset();
}

// Called after a reply has passed CheckStatus: a reply that is not "busy" and brought the
// exchange forward renews the repeat deadline.
void JobRunner::NoteReply(const CmdPtr &cmd) {
  if (cmd->CombinedStatus() != kStatusBusy && cmd->ReplyBroughtProgress()) lastLife_ = TickCount();
}

void JobRunner::Exchange(const CmdPtr &cmd) {
  if (int rc = cmd->BuildRequest(kPhaseSend, cmd->request))
    throw CmdExceptionError(cmd, kPhaseSend, rc);
  Send(cmd, cmd->request, kPhaseSend);
  Receive(cmd, cmd->reply, cmd->Timeout(kPhaseSend), kPhaseReceive);
  if (int rc = cmd->ParseReply(kPhaseReceive, cmd->reply))
    throw CmdExceptionError(cmd, kPhaseParse, rc);
  if (int rc = cmd->CheckStatus(kPhaseCheck)) throw CmdExceptionError(cmd, kPhaseCheck, rc);
  NoteReply(cmd);
}

void JobRunner::RepeatRound(const CmdPtr &cmd) {
  if (job_.cancel.load()) {
    SendFinishRequest(cmd);
    throw CmdExceptionCancel(cmd, kPhaseRepeatSend);
  }
  if (static_cast<std::uint32_t>(TickCount() - lastLife_) >= repeatDeadlineMs_)
    throw CmdExceptionTimeout(cmd, kPhaseRepeatSend);
  SleepMs(cmd->RepeatPause());
  if (int rc = cmd->BuildRequest(kPhaseRepeatSend, cmd->request))
    throw CmdExceptionError(cmd, kPhaseRepeatSend, rc);
  cmd->statusA = 0;
  cmd->statusB = 0;
  Send(cmd, cmd->request, kPhaseRepeatSend);
  Receive(cmd, cmd->reply, cmd->Timeout(kPhaseRepeatSend), kPhaseRepeatReceive);
  if (int rc = cmd->ParseReply(kPhaseRepeatReceive, cmd->reply))
    throw CmdExceptionError(cmd, kPhaseRepeatReceive, rc);
  if (int rc = cmd->CheckStatus(kPhaseRepeatCheck))
    throw CmdExceptionError(cmd, kPhaseRepeatCheck, rc);
  NoteReply(cmd);
}

// Sent when a repeating command is cancelled between rounds; an empty request sends nothing.
// The reply is received but not looked at.
void JobRunner::SendFinishRequest(const CmdPtr &cmd) {
  Bytes request;
  if (int rc = cmd->BuildFinishRequest(kPhaseFinishSend, request))
    throw CmdExceptionError(cmd, kPhaseFinishSend, rc);
  if (request.empty()) return;
  cmd->statusA = 0;
  cmd->statusB = 0;
  Send(cmd, request, kPhaseFinishSend);
  Bytes reply;
  Receive(cmd, reply, cmd->Timeout(kPhaseFinishSend), kPhaseFinishReceive);
}

}  // namespace

std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void OpenLink(const CmdPtr &command) {
  if (command->lanAddress.empty()) {
    int r = 0;
    for (int i = 0; i < kUsbOpenTries; ++i) {
      r = Link().QvQZ800_OpenUSBComm(command->link);
      if (r == 0) return;
      std::this_thread::sleep_for(kUsbOpenPause);
    }
    // A base unit that is not there is named in the connection-error window; anything else that
    // keeps the link shut is said here.
    if (r == kLinkNoDevice) {
      qCInfo(lcProtocol, "%s: no base unit there for %s (link result %d after %d tries)",
             LinkName(*command).c_str(), command->name.c_str(), r, kUsbOpenTries);
    } else {
      qCWarning(lcProtocol, "%s: the link cannot be opened for %s (link result %d after %d tries)",
                LinkName(*command).c_str(), command->name.c_str(), r, kUsbOpenTries);
    }
    throw CmdExceptionDllError(command, kPhaseOpen, r);
  }
  const std::uint32_t start = TickCount();
  for (int calls = 1;; ++calls) {
    std::int32_t handle = 0;
    const int r = Link().QvQZ800_OpenLANComm(command->lanAddress.c_str(), command->lanPort,
                                             command->lanText.c_str(), nullptr, &handle);
    if (r == 0) {
      command->link = handle;
      return;
    }
    if (calls >= kLanOpenTries ||
        static_cast<std::uint32_t>(TickCount() - start) > kLanOpenWindowMs) {
      qCWarning(lcProtocol, "%s: the link cannot be opened for %s (link result %d after %d tries)",
                LinkName(*command).c_str(), command->name.c_str(), r, calls);
      throw CmdExceptionDllError(command, kPhaseOpen, r);
    }
  }
}

void CloseLink(const CmdPtr &command) {
  if (command->link != 0) Link().QvQZ800_CloseComm(command->link);
}

void RunJobCommands(CmdJobRelay &relay, const std::vector<CmdPtr> &commands,
                    std::uint32_t repeatDeadlineMs, const CmdJobReports &reports) {
  JobRunner(relay, commands, repeatDeadlineMs, reports).Run();
}

}  // namespace qz
