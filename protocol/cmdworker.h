// The command worker: phases, exceptions and the procedure that runs a job.
#pragma once

#include "protocol/cmdbase.h"
#include "protocol/cmdjob.h"

#include <cstdint>

namespace qz {

// Size of the receive buffer of every exchange.
constexpr int kReplyBufferSize = 65536;

// A failure inside one attempt. Thrown and caught only inside the worker.
class CmdException {
 public:
  CmdException(CmdPtr command, CmdPhase phase, std::int32_t code)
      : command(std::move(command)), phase(phase), code(code) {}
  virtual ~CmdException() = default;

  CmdPtr command;
  CmdPhase phase;
  std::int32_t code;
};

// One of the command's own operations failed; `code` is its result.
class CmdExceptionError : public CmdException {
 public:
  using CmdException::CmdException;
};

// The job's cancel flag was seen.
class CmdExceptionCancel : public CmdException {
 public:
  CmdExceptionCancel(CmdPtr command, CmdPhase phase) : CmdException(std::move(command), phase, 1) {}
};

// A repeating command ran out of time.
class CmdExceptionTimeout : public CmdException {
 public:
  CmdExceptionTimeout(CmdPtr command, CmdPhase phase)
      : CmdException(std::move(command), phase, 0) {}
};

// A call of the link library failed; `code` is 1000 minus the library's result.
class CmdExceptionDllError : public CmdException {
 public:
  CmdExceptionDllError(CmdPtr command, CmdPhase phase, std::int32_t libResult)
      : CmdException(std::move(command), phase,
                     static_cast<std::int32_t>(1000u - static_cast<std::uint32_t>(libResult))),
        libResult(libResult) {}

  std::int32_t libResult;
};

// The worker thread's procedure: runs the job's commands and reports to the owner. Returns 0.
unsigned CmdWorkerProc(CmdJob *job);

// Opens the command's link (USB unless it carries a LAN address). Throws CmdExceptionDllError
// (phase 1) when every try failed.
void OpenLink(const CmdPtr &command);
// Closes the command's link when it has one.
void CloseLink(const CmdPtr &command);

// The millisecond tick the worker measures with (wraps around after about 49 days).
std::uint32_t TickCount();

}  // namespace qz
