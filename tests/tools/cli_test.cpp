#include "sim/scenario.h"
#include "sim/simulator.h"
#include "sim/wire.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

// A scenario that serves nothing would say "ready" and leave whoever waits for a unit waiting.
TEST(CliTest, SimulatorProgramRefusesAScenarioWithNothingToServe) {
  TempFolder temp;
  const std::string none = temp.path() + "/none.txt";
  const std::string unplugged = temp.path() + "/unplugged.txt";
  std::ofstream(none) << "# a scenario without a base unit\n";
  std::ofstream(unplugged) << "[base]\nserial = 009A0001\nusb = no\n";
  for (const std::string &scenario : {none, unplugged}) {
    SCOPED_TRACE(scenario);
    SimProcess sim(scenario, temp.path() + "/usb", temp.path() + "/log");
    EXPECT_EQ(sim.Line(),
              "qz800sim: " + scenario +
                  ": no base unit on USB or LAN and no USB remote unit: nothing to serve");
    EXPECT_EQ(sim.Quit(), 1);
  }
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

// Every tool answers --help on standard output with status 0: its usage, one sentence saying
// what it does, and an example; a wrong argument gives the usage on standard error.
TEST(ToolUsage, HelpOnStandardOutputAndWrongArgumentsOnStandardError) {
  struct Tool {
    const char *program;
    std::string name;
    int wrongStatus;  // the mail helper's status says "not sent" for anything but a mail sent
  };
  const Tool tools[] = {{QZ_CLI_PROGRAM, "qz800cli", 2},
                        {QZ_SIM_PROGRAM, "qz800sim", 2},
                        {QZ_SETTINGS_PROGRAM, "qz800settings", 2},
                        {QZ_DUMP_PROGRAM, "qz800dump", 2},
                        {QZ_MAIL_PROGRAM, "qz800mail", 1}};
  for (const Tool &tool : tools) {
    SCOPED_TRACE(tool.name);
    const ToolRun help = RunTool(tool.program, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + tool.name + " ", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
    // The sentence: the first line after the usage lines, one sentence ending in a full stop.
    std::istringstream lines(help.out);
    std::string sentence;
    while (std::getline(lines, sentence) &&
           (sentence.empty() || sentence.rfind("Usage:", 0) == 0 || sentence[0] == ' ')) {
    }
    EXPECT_TRUE(!sentence.empty() && std::isupper(static_cast<unsigned char>(sentence[0])) &&
                sentence.back() == '.' && sentence.find(". ") == std::string::npos)
        << sentence;
    EXPECT_NE(help.out.find("\nExample:\n  " + tool.name + " "), std::string::npos) << help.out;

    const ToolRun wrong = RunTool(tool.program, "--no-such-option");
    EXPECT_EQ(wrong.exitCode, tool.wrongStatus);
    EXPECT_TRUE(wrong.out.empty()) << wrong.out;
    EXPECT_EQ(wrong.err.rfind(
                  tool.name + ": unknown option '--no-such-option'\nUsage: " + tool.name + " ", 0),
              0u)
        << wrong.err;

    const ToolRun version = RunTool(tool.program, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, tool.name + " " QZ_PROJECT_VERSION "\n");
    EXPECT_TRUE(version.err.empty()) << version.err;
  }
}

// A wrong argument is named, with what is wrong with it, on the first line of standard error;
// the usage follows. Nothing is done: the status says wrong use (the mail helper's says "not
// sent"), and no value that is not a number is taken for one.
TEST(ToolUsage, WrongArgumentsAreNamed) {
  struct Case {
    const char *program;
    std::string arguments;
    std::string message;
  };
  const std::string notSeconds = "' is not a number of seconds from 1 to 86400";
  const std::string notHostPort = "' is not HOST:PORT with a port from 1 to 65535";
  const Case cases[] = {
      {QZ_CLI_PROGRAM, "--usb 009A0001 --timeout abc RRUST",
       "qz800cli: --timeout: 'abc" + notSeconds},
      {QZ_CLI_PROGRAM, "--timeout 5s RRUST", "qz800cli: --timeout: '5s" + notSeconds},
      {QZ_CLI_PROGRAM, "--timeout '' RRUST", "qz800cli: --timeout: '" + notSeconds},
      {QZ_CLI_PROGRAM, "--timeout -1 RRUST", "qz800cli: --timeout: '-1" + notSeconds},
      // No wait at all would only see what came before the request: never its reply.
      {QZ_CLI_PROGRAM, "--timeout 0 RRUST", "qz800cli: --timeout: '0" + notSeconds},
      {QZ_CLI_PROGRAM, "--timeout 86401 RRUST", "qz800cli: --timeout: '86401" + notSeconds},
      {QZ_CLI_PROGRAM, "--timeout 99999999999999999999 RRUST",
       "qz800cli: --timeout: '99999999999999999999" + notSeconds},
      {QZ_CLI_PROGRAM, "RRUST --timeout", "qz800cli: '--timeout' is not an item KEY=VALUE"},
      {QZ_CLI_PROGRAM, "--timeout", "qz800cli: option '--timeout' needs a value"},
      {QZ_CLI_PROGRAM, "--usb 9A00010Z RRUST",
       "qz800cli: --usb: '9A00010Z' is not a serial of 1 to 8 hexadecimal digits"},
      {QZ_CLI_PROGRAM, "--usb 1009A0001 RRUST",
       "qz800cli: --usb: '1009A0001' is not a serial of 1 to 8 hexadecimal digits"},
      {QZ_CLI_PROGRAM, "--lan localhost RRUST", "qz800cli: --lan: 'localhost" + notHostPort},
      {QZ_CLI_PROGRAM, "--lan 127.0.0.1:smtp RRUST",
       "qz800cli: --lan: '127.0.0.1:smtp" + notHostPort},
      {QZ_CLI_PROGRAM, "--lan 127.0.0.1:65536 RRUST",
       "qz800cli: --lan: '127.0.0.1:65536" + notHostPort},
      {QZ_CLI_PROGRAM, "--usb 009A0001 --lan 127.0.0.1:1 RRUST",
       "qz800cli: --usb and --lan: give one of them, not both"},
      {QZ_CLI_PROGRAM, "--usb 009A0001", "qz800cli: no COMMAND given"},
      {QZ_CLI_PROGRAM, "--usb 009A0001 RRUST NUM", "qz800cli: 'NUM' is not an item KEY=VALUE"},
      {QZ_CLI_PROGRAM, "--usb 009A0001 RRUST ID=#0G",
       "qz800cli: 'ID=#0G': a value after \"#\" is pairs of hexadecimal digits"},
      {QZ_SIM_PROGRAM, "", "qz800sim: no SCENARIO given"},
      {QZ_SIM_PROGRAM, "a.txt b.txt", "qz800sim: one SCENARIO only: 'b.txt' is one too many"},
      {QZ_SIM_PROGRAM, "a.txt --log", "qz800sim: option '--log' needs a value"},
      {QZ_SIM_PROGRAM, "a.txt --plain",
       "qz800sim: option '--plain' goes with --write-settings only"},
      {QZ_SIM_PROGRAM, "a.txt --write-settings out.dat --base 9A000X",
       "qz800sim: --base: '9A000X' is not a serial of 1 to 8 hexadecimal digits other than 0"},
      {QZ_SETTINGS_PROGRAM, "", "qz800settings: no command given"},
      {QZ_SETTINGS_PROGRAM, "list a.dat", "qz800settings: unknown command 'list'"},
      {QZ_SETTINGS_PROGRAM, "dump", "qz800settings: dump takes one file, 0 given"},
      {QZ_SETTINGS_PROGRAM, "encipher a.xml", "qz800settings: encipher takes two files, 1 given"},
      {QZ_SETTINGS_PROGRAM, "dump a.dat b.dat",
       "qz800settings: 'b.dat' is one argument too many for dump"},
      {QZ_SETTINGS_PROGRAM, "dump a.dat --key1", "qz800settings: option '--key1' needs a value"},
      {QZ_DUMP_PROGRAM, "", "qz800dump: no FILE given"},
      {QZ_DUMP_PROGRAM, "a.kdw b.kdw", "qz800dump: one FILE only: 'b.kdw' is one too many"},
      {QZ_MAIL_PROGRAM, "p.xml b.txt r.txt", "qz800mail: 5 arguments expected, 3 given"},
      {QZ_MAIL_PROGRAM, "p.xml b.txt r.txt a.txt 0 --quiet", "qz800mail: unknown option '--quiet'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    const std::string name = std::filesystem::path(c.program).filename().string();
    const ToolRun run = RunTool(c.program, c.arguments);
    EXPECT_EQ(run.exitCode, name == "qz800mail" ? 1 : 2);
    EXPECT_EQ(run.err.rfind(c.message + "\nUsage: " + name + " ", 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// A file a tool cannot use is named together with the cause: missing, a folder, not of the
// kind the tool reads, or deciphered with the wrong keys.
TEST(ToolErrors, NameTheFileAndTheCause) {
  TempFolder temp;
  const std::string missing = temp.path() + "/missing.kdw";
  const std::string folder = temp.path() + "/folder";
  const std::string notes = temp.path() + "/notes.txt";
  const std::string broken = temp.path() + "/broken.dat";
  const std::string enciphered = temp.path() + "/BaseUnit.dat";
  std::filesystem::create_directory(folder);
  std::ofstream(notes) << "hello\n";
  std::ofstream(broken) << "<?xml version=\"1.0\"?><QZ800><UINF>";
  const std::string empty = temp.path() + "/empty.xml";
  const std::string blank = temp.path() + "/blank.xml";
  std::ofstream(empty) << "";
  std::ofstream(blank) << " \r\n\t\n";
  std::ofstream(temp.path() + "/plain.xml")
      << "<?xml version=\"1.0\"?><QZ800><UINF><SER>1A2B3C4D</SER></UINF></QZ800>";
  ASSERT_EQ(RunTool(QZ_SETTINGS_PROGRAM, "encipher '" + temp.path() + "/plain.xml' '" + enciphered +
                                             "' --key1 KeyOne --key2 KeyTwo")
                .exitCode,
            0);
  const std::string keys = " --key1 Other1 --key2 Other2";
  struct Case {
    const char *program;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {QZ_DUMP_PROGRAM, "'" + missing + "'", "qz800dump: " + missing + ": no such file"},
      {QZ_DUMP_PROGRAM, "'" + folder + "'", "qz800dump: " + folder + ": a folder, not a file"},
      {QZ_DUMP_PROGRAM, "'" + notes + "'",
       "qz800dump: " + notes + ": not a data file of a known format"},
      {QZ_SETTINGS_PROGRAM, "dump '" + missing + "'",
       "qz800settings: " + missing + ": no such file"},
      {QZ_SETTINGS_PROGRAM, "dump '" + folder + "'",
       "qz800settings: " + folder + ": a folder, not a file"},
      {QZ_SETTINGS_PROGRAM, "dump '" + broken + "'",
       "qz800settings: " + broken + ": not a well-formed parameter XML"},
      {QZ_SETTINGS_PROGRAM, "dump '" + notes + "'" + keys,
       "qz800settings: " + notes + ": not an enciphered settings file"},
      {QZ_SETTINGS_PROGRAM, "dump '" + enciphered + "'" + keys,
       "qz800settings: " + enciphered + ": wrong keys, or the file was changed"},
      {QZ_SETTINGS_PROGRAM, "decipher '" + missing + "' '" + temp.path() + "/out.xml'" + keys,
       "qz800settings: " + missing + ": no such file"},
      // Only a parameter XML is enciphered: anything else would make a settings file that no
      // program reads, with status 0.
      {QZ_SETTINGS_PROGRAM, "encipher '" + empty + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + empty + ": empty: there is no parameter XML to encipher"},
      {QZ_SETTINGS_PROGRAM, "encipher '" + blank + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + blank + ": empty: there is no parameter XML to encipher"},
      {QZ_SETTINGS_PROGRAM, "encipher '" + notes + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + notes + ": not a parameter XML: it does not begin with \"<?xml\""},
      {QZ_SETTINGS_PROGRAM, "encipher '" + broken + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + broken + ": not a well-formed XML document"},
      {QZ_SETTINGS_PROGRAM, "encipher '" + enciphered + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + enciphered + ": already enciphered"},
      {QZ_SETTINGS_PROGRAM, "encipher '" + missing + "' '" + temp.path() + "/e.dat'" + keys,
       "qz800settings: " + missing + ": no such file"},
      {QZ_SIM_PROGRAM, "'" + missing + "'", "qz800sim: " + missing + ": no such file"},
      {QZ_SIM_PROGRAM, "'" + folder + "'",
       "qz800sim: " + folder + ": a folder, not a scenario file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = RunTool(c.program, c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/e.dat"));
}

// The mail helper deletes its parameter file only once it has read it whole as one (it holds the
// passwords). Whatever else it is handed stays as it was and is named on standard error with the
// cause; the result file says so with its code (-101) and the status says the mail was not sent.
TEST(ToolErrors, MailHelperDeletesOnlyAParameterFileItReadWhole) {
  TempFolder temp;
  const std::string body = temp.path() + "/body.txt";
  std::ofstream(body) << "body\r\n";
  enum Kind { kNone, kFile, kFolder, kFifo, kModeZero, kLink, kHardLink, kOpenToOthers };
  struct Case {
    const char *what;
    Kind kind;
    std::string content;
    std::string cause;  // empty: read as a parameter file
    const char *code;   // on the result file's third line
  };
  const std::string large = "<?xml version=\"1.0\"?><IniFile>" + std::string(2 << 20, ' ') +
                            "<SMTP xmlns=\"key1\"/></IniFile>";
  const Case cases[] = {
      {"no file", kNone, "", "no such file", "-101"},
      {"a folder", kFolder, "", "a folder, not a file", "-101"},
      {"a text file", kFile, "hello\n", "not a well-formed XML document", "-101"},
      {"an empty file", kFile, "", "an empty file", "-101"},
      {"XML of another kind", kFile,
       "<?xml version=\"1.0\"?><Mail><SMTP xmlns=\"key1\">x</SMTP></Mail>",
       "not a mail parameter file (its root element is not IniFile)", "-101"},
      {"a FIFO", kFifo, "", "not a regular file", "-101"},
      {"a file larger than any parameter file", kFile, large, "too large for a mail parameter file",
       "-101"},
      {"a file its user cannot read", kModeZero, "<IniFile/>", "cannot be read: Permission denied",
       "-101"},
      // Only a file of the user's own that nobody else can have made or changed is read: not
      // through a link, not one with another name, not one others may write into.
      {"a link to a parameter file", kLink, "<?xml version=\"1.0\"?><IniFile/>",
       "a symbolic link, not a file of the user's own", "-101"},
      {"a parameter file with another name", kHardLink, "<?xml version=\"1.0\"?><IniFile/>",
       "it has other names (hard links)", "-101"},
      {"a parameter file others may write", kOpenToOthers, "<?xml version=\"1.0\"?><IniFile/>",
       "other users may write into it", "-101"},
      // Without a server: missing setting, after the file was read and deleted.
      {"a parameter file", kFile,
       "<?xml version=\"1.0\"?><IniFile><SMTP xmlns=\"key1\"/></IniFile>", "", "-102"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    if (c.kind == kModeZero && ::geteuid() == 0) continue;  // root reads it anyway
    const std::string params = temp.path() + "/p" + std::to_string(n) + ".xml";
    if (c.kind == kFolder) std::filesystem::create_directory(params);
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(params.c_str(), 0600), 0);
    }
    if (c.kind == kFile || c.kind == kModeZero || c.kind == kOpenToOthers)
      std::ofstream(params) << c.content;
    if (c.kind == kModeZero) std::filesystem::permissions(params, std::filesystem::perms::none);
    if (c.kind == kOpenToOthers)
      std::filesystem::permissions(params, static_cast<std::filesystem::perms>(0666));
    const std::string target = temp.path() + "/target" + std::to_string(n) + ".xml";
    if (c.kind == kLink || c.kind == kHardLink) {
      std::ofstream(target) << c.content;
      if (c.kind == kLink) std::filesystem::create_symlink(target, params);
      if (c.kind == kHardLink) std::filesystem::create_hard_link(target, params);
    }
    const std::string result = temp.path() + "/result" + std::to_string(n) + ".txt";
    const ToolRun run = RunTool(QZ_MAIL_PROGRAM,
                                "'" + params + "' '" + body + "' '" + result + "' '' 0 </dev/null");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    const bool kept = c.kind != kNone && !c.cause.empty();
    if (c.cause.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, "qz800mail: " + params + ": " + c.cause +
                             (kept ? "; the file is left as it is" : "") + "\n");
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(params)), kept);
    if (c.kind == kLink || c.kind == kHardLink) {
      EXPECT_TRUE(std::filesystem::exists(target));
    }
    if (kept && (c.kind == kFile || c.kind == kModeZero || c.kind == kOpenToOthers)) {
      std::filesystem::permissions(params, std::filesystem::perms::owner_read);
      std::ifstream in(params, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_TRUE(text.str() == c.content);
    }
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\r\n" + std::string(c.code) + "\r\nEnd\r\n"), std::string::npos)
        << text.str();
  }
}

// The mail helper deletes the parameter file it read only in a folder where nobody else can put
// another file in its place meanwhile: one of the user's own that no group or other user may
// write into, or one with the sticky bit. In a folder of the user's own that others may write
// into, the file is read and left where it is, and the standard error says why.
TEST(ToolErrors, MailHelperDeletesAParameterFileOnlyInAFolderNoOneElseCanWriteInto) {
  TempFolder temp;
  const std::string body = temp.path() + "/body.txt";
  std::ofstream(body) << "body\r\n";
  struct Case {
    std::filesystem::perms folderMode;
    bool deleted;
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {perms::owner_all, true},
      {perms::owner_all | perms::group_all | perms::others_all, false},
      {perms::owner_all | perms::group_all, false},
      {perms::owner_all | perms::others_all, false},
      {perms::owner_all | perms::group_all | perms::others_all | perms::sticky_bit, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.folderMode));
    const std::string folder = temp.path() + "/f" + std::to_string(++n);
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, c.folderMode);
    const std::string params = folder + "/p.xml";
    std::ofstream(params) << "<?xml version=\"1.0\"?><IniFile><SMTP xmlns=\"key1\"/></IniFile>";
    std::filesystem::permissions(params, perms::owner_read | perms::owner_write);
    const std::string result = temp.path() + "/result" + std::to_string(n) + ".txt";
    const ToolRun run = RunTool(QZ_MAIL_PROGRAM,
                                "'" + params + "' '" + body + "' '" + result + "' '' 0 </dev/null");
    // Read as a parameter file either way: no server, so a missing setting.
    EXPECT_EQ(run.exitCode, 1);
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\r\n-102\r\nEnd\r\n"), std::string::npos) << text.str();
    EXPECT_EQ(std::filesystem::exists(params), !c.deleted);
    EXPECT_EQ(run.err, c.deleted ? std::string()
                                 : "qz800mail: " + params +
                                       ": not deleted: other users may write into its folder\n");
  }
}

// A result file the helper cannot write is named on standard error with what stands in the way
// and whether the mail went; the status says that the program will find no result.
TEST(ToolErrors, MailHelperNamesAResultFileItCannotWrite) {
  TempFolder temp;
  const std::string body = temp.path() + "/body.txt";
  std::ofstream(body) << "body\r\n";
  std::filesystem::create_directory(temp.path() + "/taken");
  struct Case {
    std::string result;
    std::string cause;
  };
  const Case cases[] = {
      {temp.path() + "/missing/result.txt", "its folder does not exist"},
      {temp.path() + "/taken", "a folder is in its place"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string params = temp.path() + "/p.xml";
    std::ofstream(params) << "<?xml version=\"1.0\"?><IniFile><SMTP xmlns=\"key1\"/></IniFile>";
    const ToolRun run = RunTool(
        QZ_MAIL_PROGRAM, "'" + params + "' '" + body + "' '" + c.result + "' '' 0 </dev/null");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "qz800mail: " + c.result + ": cannot write the result file: " + c.cause +
                           " (the mail was not sent)\n");
    EXPECT_FALSE(std::filesystem::exists(params));
  }
}

// A second simulator started on a USB device folder that a running one serves is refused with
// a clear message and leaves the first one's sockets alone: the first goes on answering.
TEST(SimulatorProgram, ASecondOneOnAFolderInUseIsRefusedAndLeavesTheFirstAlone) {
  TempFolder temp;
  const std::string usb = temp.path() + "/usb";
  {
    SimProcess first(QZ_SAMPLE_SCENARIO, usb, temp.path() + "/first.log");
    for (std::string line = first.Line(); line != "ready"; line = first.Line())
      ASSERT_FALSE(line.empty()) << "qz800sim ended before it was ready";

    // Ended after a while should it serve the folder all the same.
    const ToolRun second =
        RunTool("/usr/bin/timeout",
                "20 '" QZ_SIM_PROGRAM "' '" QZ_SAMPLE_SCENARIO "' --usb-dir '" + usb + "' --quiet");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("qz800sim: " + usb + " is served by a running simulator (process "),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(second.out.empty()) << second.out;

    const CliResult r = RunCli(usb, "--usb 009A0001 RRUST");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("STATUS=0002,0000\n"), std::string::npos) << r.output;
    EXPECT_EQ(first.Quit(), 0);
  }
  // Once the first has ended, the folder can be served again.
  SimProcess again(QZ_SAMPLE_SCENARIO, usb, temp.path() + "/again.log");
  for (std::string line = again.Line(); line != "ready"; line = again.Line())
    ASSERT_FALSE(line.empty()) << "qz800sim did not start on the freed folder";
  EXPECT_EQ(again.Quit(), 0);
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
