#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/wire.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qz::sim {
namespace {

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/qzcliXXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

struct CliResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs qz800cli with the given arguments against the device folder.
CliResult RunCli(const std::string &usbFolder, const std::string &arguments) {
  const std::string command =
      "QZ800_USB_DIR='" + usbFolder + "' '" QZ_CLI_PROGRAM "' " + arguments + " 2>&1";
  CliResult result;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The qz800sim program, run with a scenario; its standard input takes control lines.
class SimProcess {
 public:
  SimProcess(const std::string &scenario, const std::string &usbFolder, const std::string &log) {
    ::signal(SIGPIPE, SIG_IGN);  // it may have ended before it reads its input
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(QZ_SIM_PROGRAM, QZ_SIM_PROGRAM, scenario.c_str(), "--usb-dir", usbFolder.c_str(),
              "--log", log.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toSim_ = ::fdopen(in[1], "w");
    fromSim_ = ::fdopen(out[0], "r");
  }
  ~SimProcess() {
    if (pid_ > 0 && exitCode_ < 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (toSim_) std::fclose(toSim_);
    if (fromSim_) std::fclose(fromSim_);
  }

  // The next line it prints; empty at its end.
  std::string Line() {
    char buf[1024];
    if (!fromSim_ || !std::fgets(buf, sizeof buf, fromSim_)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Sends a control line and returns its answer.
  std::string Control(const std::string &line) {
    std::fprintf(toSim_, "%s\n", line.c_str());
    std::fflush(toSim_);
    return Line();
  }
  int Quit() {
    std::fprintf(toSim_, "quit\n");
    std::fflush(toSim_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  FILE *toSim_ = nullptr;
  FILE *fromSim_ = nullptr;
};

TEST(CliTest, AgainstTheSimulatorProgram) {
  TempFolder temp;
  const std::string usb = temp.path() + "/usb";
  const std::string log = temp.path() + "/requests.log";
  SimProcess sim(QZ_SAMPLE_SCENARIO, usb, log);
  std::string lanPort;
  for (std::string line = sim.Line(); line != "ready"; line = sim.Line()) {
    ASSERT_FALSE(line.empty()) << "qz800sim ended before it was ready";
    if (line.rfind("lan 009A0001 127.0.0.1:", 0) == 0) lanPort = line.substr(23);
  }
  ASSERT_FALSE(lanPort.empty());

  CliResult r = RunCli(usb, "list");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "009A0001\n009A0002\n");

  r = RunCli(usb, "--usb 009A0001 RRUST");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "RRUST:\nNUM=0\nSER=009A0001\nSTATUS=0002,0000\n");

  r = RunCli(usb, "--usb 009A0002 RRUST");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("STATUS=0002,0000\n"), std::string::npos);
  EXPECT_NE(r.output.find("NUM=3\n"), std::string::npos);

  // Without a serial the first base unit answers; the LAN side answers the same.
  EXPECT_NE(RunCli(usb, "RRUST").output.find("NUM=0\n"), std::string::npos);
  EXPECT_NE(RunCli(usb, "--lan 127.0.0.1:" + lanPort + " RRUST").output.find("NUM=0\n"),
            std::string::npos);

  // Faults set while it runs.
  EXPECT_EQ(sim.Control("fault 009A0001 RRUST status=0004,0021 count=1"), "ok");
  r = RunCli(usb, "--usb 009A0001 RRUST");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("STATUS=0004,0021\n"), std::string::npos);
  EXPECT_EQ(sim.Control("fault 009A0001 RRUST nonsense"), "error unknown fault action: nonsense");
  EXPECT_EQ(sim.Quit(), 0);

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("009A0001 5432060052525553543ADA01 | RRUST:\n"), std::string::npos);
  EXPECT_NE(text.str().find("009A0002 5432060052525553543ADA01 | RRUST:\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(usb + "/009A0001"));
}

TEST(CliTest, SimulatorProgramRefusesABadScenario) {
  TempFolder temp;
  const std::string scenario = temp.path() + "/bad.txt";
  std::ofstream(scenario) << "[base]\nserial = 9A0001\nwhat = ever\n";
  SimProcess sim(scenario, temp.path() + "/usb", temp.path() + "/log");
  EXPECT_NE(sim.Line().find("line 3: unknown key what"), std::string::npos);
  EXPECT_EQ(sim.Quit(), 1);
}

class CliFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scenario s;
    std::string error;
    ASSERT_TRUE(
        ParseScenario("[base]\nserial = 009A0001\nreply_kind = 1\n"
                      "[base]\nserial = 009A0003\nreply_kind = 2\n"
                      "[base]\nserial = 009A0005\nreply_kind = 4\n"
                      "[base]\nserial = 009A0007\nreply_kind = E\n",
                      s, error))
        << error;
    sim_ = std::make_unique<Simulator>(s);
    ASSERT_TRUE(sim_->Start(folder_.path(), &error)) << error;
  }
  TempFolder folder_;
  std::unique_ptr<Simulator> sim_;
};

TEST_F(CliFaultTest, EachFaultShowsAsTheErrorTheProgramSees) {
  const struct {
    std::uint32_t base;
    const char *fault;
    int exitCode;
    const char *output;
  } cases[] = {
      {0x009A0001, "RRUST badstart", 3, "frame error 20\n"},
      {0x009A0003, "RRUST badkind", 3, "frame error 30\n"},
      {0x009A0001, "RRUST badsum", 3, "frame error 41\n"},
      {0x009A0003, "RRUST badsum", 3, "frame error 42\n"},
      {0x009A0005, "RRUST badsum", 3, "frame error 43\n"},
      {0x009A0003, "RRUST silent", 2, "link error -1: no reply in time (receive)\n"},
      {0x009A0003, "RRUST truncate", 2, "link error -1: no reply in time (receive)\n"},
      {0x009A0003, "RRUST drop", 2, "link error -28: the link was closed (receive)\n"},
      {0x009A0003, "RRUST unplug", 2, "link error -20: the base unit is not there (receive)\n"},
      {0x009A0007, "RRUST status=0004,0021", 0, "RRUST:\nSTATUS=0004,0021\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    Fault f;
    std::string error;
    ASSERT_TRUE(ParseFault(c.fault, f, error)) << error;
    sim_->AddFault(c.base, f);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>(c.base));
    const CliResult r =
        RunCli(folder_.path(), std::string("--timeout 1 --usb ") + serial + " RRUST");
    sim_->ClearFaults();
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.output);
  }
  // Unplugged, and a serial that never was there.
  EXPECT_EQ(RunCli(folder_.path(), "--usb 009A0003 RRUST").output,
            "link error -20: the base unit is not there (open)\n");
  EXPECT_EQ(RunCli(folder_.path(), "--usb 009A00FF RRUST").output,
            "link error -20: the base unit is not there (open)\n");
}

TEST_F(CliFaultTest, RequestLogShowsTheExactBytesSent) {
  const CliResult r = RunCli(folder_.path(), "--usb 009A0003 --bytes EWSUC NUM=5 MODE=2 ID=#0102");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const auto log = sim_->RequestLog();
  ASSERT_EQ(log.size(), 1u);
  const Bytes sent = BuildRequest("EWSUC", {{"MODE", {'2'}}, {"NUM", {'5'}}, {"ID", {1, 2}}});
  EXPECT_EQ(log[0].bytes, sent);
  EXPECT_EQ(log[0].items.at("ID"), (Bytes{1, 2}));
  EXPECT_EQ(r.output.substr(0, 2 + 2 * sent.size()), "> " + HexText(sent));
}

// Runs a program and keeps its standard output and standard error apart.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};
ToolRun RunTool(const std::string &program, const std::string &arguments) {
  TempFolder temp;
  const std::string errPath = temp.path() + "/err";
  const std::string command = "HOME='" + temp.path() + "' XDG_CONFIG_HOME='" + temp.path() + "' '" +
                              program + "' " + arguments + " 2>'" + errPath + "'";
  ToolRun run;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream errFile(errPath);
  std::stringstream err;
  err << errFile.rdbuf();
  run.err = err.str();
  return run;
}

TEST(ToolUsage, HelpOnStandardOutputAndWrongArgumentsWithStatusTwo) {
  for (const char *program : {QZ_CLI_PROGRAM, QZ_SIM_PROGRAM, QZ_SETTINGS_PROGRAM}) {
    SCOPED_TRACE(program);
    const ToolRun help = RunTool(program, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
    const ToolRun wrong = RunTool(program, "--no-such-option");
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.out.empty()) << wrong.out;
    EXPECT_EQ(wrong.err.rfind("usage: ", 0), 0u) << wrong.err;
  }
}

TEST(ToolUsage, DumpOfAnEncipheredFileWithoutKeysSaysSo) {
  TempFolder temp;
  const std::string file = temp.path() + "/BaseUnit.dat";
  std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x03 not xml");
  const ToolRun run = RunTool(QZ_SETTINGS_PROGRAM, "dump '" + file + "'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no keys"), std::string::npos) << run.err;
}

// A well-formed settings file whose registration data no longer decodes would list no units
// without a word: the dump says so and fails.
TEST(ToolUsage, DumpComplainsAboutRegistrationDataThatDoesNotDecode) {
  TempFolder temp;
  const std::string file = temp.path() + "/BaseUnit.dat";
  const std::string head = "<?xml version=\"1.0\"?><QZ800><UINF><SER>1A2B3C4D</SER></UINF>";
  std::ofstream(file, std::ios::binary) << head + "</QZ800>";
  const ToolRun plain = RunTool(QZ_SETTINGS_PROGRAM, "dump '" + file + "'");
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  std::ofstream(file, std::ios::binary)
      << head + "<SETF><DATA>" + std::string(48, '/') + "</DATA></SETF></QZ800>";
  const ToolRun run = RunTool(QZ_SETTINGS_PROGRAM, "dump '" + file + "'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("registration data does not decode"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("1A2B3C4D"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qz::sim
