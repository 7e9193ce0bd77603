/*
 * Parses the string table, one text in res::kStringTableText, into a map from id to text on the
 * first LoadResString call, and serves every later lookup from that map. Each line holds a decimal
 * id, a TAB and an escaped text; blank lines and lines starting with '#' are skipped.
 */
#include "common/resstring.h"

#include <string_view>
#include <unordered_map>

namespace qz::res {
extern const char *const kStringTableText;
}

namespace qz {
namespace {

// Undoes the escapes of the table's text column: \n, \t, \r and \\.
QString Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '\\':
          out += '\\';
          break;
        // An unknown escape keeps its backslash, so "\q" stays "\q"; a lone backslash at the very
        // end fails the bound check above and is copied as is.
        default:
          out += '\\';
          out += n;
          break;
      }
    } else {
      out += c;
    }
  }
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

std::unordered_map<unsigned, QString> ParseTable(std::string_view all) {
  std::unordered_map<unsigned, QString> table;
  while (!all.empty()) {
    std::size_t eol = all.find('\n');
    std::string_view line = all.substr(0, eol);
    // A last line without a newline gives npos, which takes the whole rest and ends the loop.
    all = eol == std::string_view::npos ? std::string_view{} : all.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    // A line without a TAB, or with an empty id, is skipped.
    if (tab == std::string_view::npos || tab == 0) continue;
    unsigned id = 0;
    bool ok = true;
    for (char c : line.substr(0, tab)) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      id = id * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit so the id cannot overflow: "70000" fails at its fifth digit and
      // the line is dropped.
      if (id > 0xFFFF) {
        ok = false;
        break;
      }
    }
    // A repeated id keeps the text of its later line.
    if (ok) table[id] = Unescape(line.substr(tab + 1));
  }
  return table;
}

}  // namespace

QString LoadResString(StrId id) {
  // A function-local static, so the table is parsed once, on the first call.
  static const std::unordered_map<unsigned, QString> table = ParseTable(res::kStringTableText);
  auto it = table.find(static_cast<unsigned>(id));
  // An id absent from the table gives an empty string.
  return it == table.end() ? QString() : it->second;
}

}  // namespace qz
