// qz800dump FILE: prints a data file (logger, scaled or XML data format) as JSON.

#include "download/dumpjson.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kUsage[] = "Usage: qz800dump FILE\n";
constexpr char kHelp[] =
    "Prints a data file (logger, scaled or XML data format) as JSON.\n"
    "\n"
    "--version prints the version.\n"
    "\n"
    "Example:\n"
    "  qz800dump data/OFFICE/009A0001_ROOM1_20261214-210610.kdw > ROOM1.json\n";

}  // namespace

int main(int argc, char **argv) {
  // --help and --version count only as the sole argument; followed by anything else they fall
  // through to the checks below, where a leading '-' is refused.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("qz800dump " QZ_VERSION);
    return 0;
  }
  // A wrong argument: what is wrong with it, then the usage, on standard error; status 2.
  std::string wrong;
  if (argc < 2) {
    wrong = "no FILE given";
  } else if (argv[1][0] == '-') {
    wrong = std::string("unknown option '") + argv[1] + "'";
  } else if (argc > 2) {
    wrong = std::string("one FILE only: '") + argv[2] + "' is one too many";
  }
  if (!wrong.empty()) {
    std::fprintf(stderr, "qz800dump: %s\n", wrong.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("Try 'qz800dump --help'.\n", stderr);
    return 2;
  }
  // The argument is decoded with the locale's 8-bit encoding, so a name in that encoding reaches
  // Qt as the same path.
  const QString path = QString::fromLocal8Bit(argv[1]);
  QByteArray json;
  QString error;
  if (!qz::DumpDataFileJson(path, json, &error)) {
    std::fprintf(stderr, "qz800dump: %s: %s\n", argv[1], error.toLocal8Bit().constData());
    // Status 1 marks a file that could not be read or converted, kept apart from status 2 for
    // wrong use.
    return 1;
  }
  // The JSON bytes are written exactly as returned, with no newline added.
  std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
  return 0;
}
