// qz800cli: sends one command to a base unit through the link and prints the reply's items.
//
//   qz800cli list
//   qz800cli [--usb SERIAL | --lan HOST:PORT] [--timeout SECONDS] [--bytes] COMMAND [KEY=VALUE...]
//
// Without --usb or --lan the first base unit on USB is used; a USB device folder that is not
// private to the user (platform/devicefolder.h) is named and not used. A value that starts with "#"
// is given in hexadecimal ("ID=#0102030405060708"); reply values that are not printable text are
// shown the same way. Exit status: 0 a reply was read (list: the folder was looked at), 2 wrong
// use, a link error or a refused device folder, 3 a reply that is not a well-formed frame or
// payload.
#include "common/modelcode.h"
#include "platform/devicefolder.h"
#include "platform/qvlink.h"
#include "protocol/cmdbase.h"
#include "protocol/recordheader.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qz::Bytes;
using qz::ItemMap;

constexpr int kReceiveBuffer = 65536;

const char *LinkErrorText(int code) {
  switch (code) {
    case qz::kLinkTimeout:
      return "no reply in time";
    case qz::kLinkBusy:
      return "the base unit is busy with another link";
    case qz::kLinkNotOpen:
      return "the link is not open";
    case qz::kLinkTooLarge:
      return "the reply is larger than the buffer";
    case qz::kLinkOpenFailed:
      return "the connection could not be made";
    case qz::kLinkBadArgument:
      return "bad argument";
    case qz::kLinkNoDevice:
      return "the base unit is not there";
    case qz::kLinkLost:
      return "the link was closed";
    default:
      return "link failure";
  }
}

std::string Hex(const Bytes &bytes) {
  std::string out;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

std::string ValueText(const Bytes &value) {
  bool printable = value.empty() || value.front() != '#';
  for (std::uint8_t b : value) printable = printable && b >= 0x20 && b < 0x7F;
  return printable ? std::string(value.begin(), value.end()) : "#" + Hex(value);
}

bool ParseValue(const std::string &text, Bytes &value) {
  value.clear();
  if (text.empty() || text[0] != '#') {
    value.assign(text.begin(), text.end());
    return true;
  }
  if (text.size() % 2 != 1) return false;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(text[i]);
    const auto lo = static_cast<unsigned char>(text[i + 1]);
    if (!std::isxdigit(hi) || !std::isxdigit(lo)) return false;
    const char pair[3] = {text[i], text[i + 1], 0};
    value.push_back(static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16)));
  }
  return true;
}

constexpr char kUsage[] =
    "Usage: qz800cli list\n"
    "  or:  qz800cli [--usb SERIAL | --lan HOST:PORT] [--timeout SECONDS] [--bytes] "
    "COMMAND [KEY=VALUE...]\n";
constexpr char kHelp[] =
    "Sends one command to a base unit and prints the items of its reply.\n"
    "\n"
    "list prints the serials of the base units on USB. Without --usb or --lan the command goes\n"
    "to the first base unit on USB. The USB device folder ($QZ800_USB_DIR, else\n"
    "$XDG_RUNTIME_DIR/qz800-usb, else /tmp/qz800-usb-UID) is used only when it is a folder of\n"
    "the user's own that no other user may write into. A value that starts with \"#\" is given\n"
    "in hexadecimal; reply values that are not printable text are shown the same way.\n"
    "--timeout is how long it waits for the reply (1 to 86400 seconds, 5 when not given).\n"
    "--bytes also prints the request and reply frames. --version prints the version.\n"
    "Exit status: 0 a reply was read (list: the device folder was looked at, with or without\n"
    "units in it), 2 wrong use, a link error or a device folder that is refused, 3 a reply\n"
    "that is not a well-formed frame or payload.\n"
    "\n"
    "Example:\n"
    "  qz800cli --usb 009A0001 RRUST\n";

// A wrong argument: what is wrong with it, then the usage, on standard error; status 2.
int Wrong(const std::string &what) {
  std::fprintf(stderr, "qz800cli: %s\n", what.c_str());
  std::fputs(kUsage, stderr);
  std::fputs("Try 'qz800cli --help'.\n", stderr);
  return 2;
}

// A whole decimal number from `low` to `high`; false for anything else ("", "5s", "-", "0x10").
bool ParseWhole(const char *text, long low, long high, long &value) {
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

int LinkError(const char *step, int code) {
  std::fprintf(stderr, "link error %d: %s (%s)\n", code, LinkErrorText(code), step);
  return 2;
}

std::vector<std::uint32_t> Serials(qz::QvLink &link) {
  std::vector<std::uint32_t> serials(256);
  const int n = link.QvQZ800_GetSerial(serials.data(), 256, 1280, 1);
  serials.resize(n > 0 && n <= 256 ? static_cast<std::size_t>(n) : 0);
  return serials;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("qz800cli " QZ_VERSION);
    return 0;
  }
  // A device folder or lock that is not the user's own is named, once, in the tool's words.
  QLoggingCategory::setFilterRules(QStringLiteral("qz.platform.warning=false"));
  static bool folderRefused = false;
  qz::SetDeviceRefusalReporter([](const std::string &path, qz::DevicePathState state, bool lock) {
    if (!lock) folderRefused = true;
    if (lock) {
      std::fprintf(stderr, "qz800cli: %s: %s; no connection is made\n", path.c_str(),
                   qz::DevicePathStateText(state));
    } else {
      std::fprintf(stderr, "qz800cli: %s\n", qz::DeviceFolderRefusalText(path, state).c_str());
    }
  });
  qz::QvLink &link = qz::Link();
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (std::uint32_t serial : Serials(link)) std::printf("%08X\n", static_cast<unsigned>(serial));
    // A refused folder is not "no unit": the caller learns that the folder was not looked into.
    return folderRefused ? 2 : 0;
  }
  std::string usb;
  std::string lan;
  int timeout = 5;
  bool showBytes = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    const bool takesValue = arg == "--usb" || arg == "--lan" || arg == "--timeout";
    if (takesValue && i + 1 >= argc) return Wrong("option '" + arg + "' needs a value");
    if (arg == "--usb") {
      usb = argv[++i];
      if (usb.empty()) return Wrong("--usb: no serial given");
    } else if (arg == "--lan") {
      lan = argv[++i];
      if (lan.empty()) return Wrong("--lan: no HOST:PORT given");
    } else if (arg == "--timeout") {
      long seconds = 0;
      // A wait of 0 would only look at what came before the request went out: never a reply.
      if (!ParseWhole(argv[++i], 1, 86400, seconds))
        return Wrong(std::string("--timeout: '") + argv[i] +
                     "' is not a number of seconds from 1 to 86400");
      timeout = static_cast<int>(seconds);
    } else if (arg == "--bytes") {
      showBytes = true;
    } else {
      return Wrong("unknown option '" + arg + "'");
    }
  }
  if (!usb.empty() && !lan.empty()) return Wrong("--usb and --lan: give one of them, not both");
  if (i >= argc) return Wrong("no COMMAND given");
  const std::string command = argv[i++];
  ItemMap items;
  for (; i < argc; ++i) {
    const char *eq = std::strchr(argv[i], '=');
    Bytes value;
    if (!eq || eq == argv[i])
      return Wrong(std::string("'") + argv[i] + "' is not an item KEY=VALUE");
    if (!ParseValue(eq + 1, value))
      return Wrong(std::string("'") + argv[i] +
                   "': a value after \"#\" is pairs of hexadecimal digits");
    items[std::string(argv[i], static_cast<std::size_t>(eq - argv[i]))] = value;
  }

  std::int32_t handle = 0;
  if (!lan.empty()) {
    const auto colon = lan.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseWhole(lan.c_str() + colon + 1, 1, 65535, port))
      return Wrong("--lan: '" + lan + "' is not HOST:PORT with a port from 1 to 65535");
    const std::string host = lan.substr(0, colon);
    const int rc =
        link.QvQZ800_OpenLANComm(host.c_str(), static_cast<int>(port), "", nullptr, &handle);
    if (rc != 0) return LinkError("open", rc);
  } else {
    std::uint32_t serial = 0;
    if (usb.empty()) {
      for (std::uint32_t s : Serials(link)) {
        if (qz::ModelCodeOf(s) == qz::kModelQz800C) {
          serial = s;
          break;
        }
      }
      if (serial == 0) {
        std::fprintf(stderr, "no base unit on USB\n");
        return LinkError("open", qz::kLinkNoDevice);
      }
    } else {
      const bool hex = usb.size() <= 8 && std::all_of(usb.begin(), usb.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
      if (!hex) return Wrong("--usb: '" + usb + "' is not a serial of 1 to 8 hexadecimal digits");
      serial = static_cast<std::uint32_t>(std::strtoul(usb.c_str(), nullptr, 16));
    }
    handle = static_cast<std::int32_t>(serial);
    const int rc = link.QvQZ800_OpenUSBComm(handle);
    if (rc != 0) return LinkError("open", rc);
  }

  const Bytes request = qz::BuildRequestFrame(command, items);
  if (showBytes) std::printf("> %s\n", Hex(request).c_str());
  link.QvQZ800_ClearCommBuf(handle, 1);
  link.QvQZ800_ClearCommBuf(handle, 0);
  int rc = link.QvQZ800_SendComm(handle, request.data(), static_cast<int>(request.size()));
  if (rc != 0) {
    link.QvQZ800_CloseComm(handle);
    return LinkError("send", rc);
  }
  Bytes reply(kReceiveBuffer);
  rc = link.QvQZ800_RecvComm(handle, reply.data(), kReceiveBuffer, timeout);
  link.QvQZ800_CloseComm(handle);
  if (rc < 0) return LinkError("receive", rc);
  reply.resize(static_cast<std::size_t>(rc));
  if (showBytes) std::printf("< %s\n", Hex(reply).c_str());

  Bytes payload;
  const int frame = qz::CheckReplyFrame(reply, payload);
  if (frame != 0) {
    std::fprintf(stderr, "frame error %d\n", frame);
    return 3;
  }
  std::string name;
  ItemMap replyItems;
  const int parsed = qz::ParsePayload(payload, name, replyItems);
  if (parsed != 0) {
    std::fprintf(stderr, "payload error %d\n", parsed);
    return 3;
  }
  std::printf("%s:\n", name.c_str());
  for (const auto &[key, value] : replyItems) {
    std::printf("%s=%s\n", key.c_str(), ValueText(value).c_str());
  }
  return 0;
}
