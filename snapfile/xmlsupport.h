#pragma once

// What the writer and the reader share around libxml2: the CP932 encoding handler, quiet error
// reporting and file access by path.

#include <libxml/encoding.h>

#include <optional>
#include <string>

namespace qz::snap {

// The converter name of the ANSI code page.
inline constexpr const char *kCp932Encoding = "CP932";

// The encoding handler for Shift_JIS text, which this system always means as CP932 (plain
// Shift_JIS lacks characters such as "①"). The caller owns it: pass it to libxml2, which closes
// it, or close it with xmlCharEncCloseFunc. Null when the converter is missing.
xmlCharEncodingHandlerPtr NewCp932Handler();

// Keeps libxml2's error reports of the calling thread away from the host program's stderr
// while it lives, and puts the previous handlers back afterwards.
class QuietXmlErrors {
 public:
  QuietXmlErrors();
  ~QuietXmlErrors();
  QuietXmlErrors(const QuietXmlErrors &) = delete;
  QuietXmlErrors &operator=(const QuietXmlErrors &) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void *genericContext_;
  xmlStructuredErrorFunc structured_;
  void *structuredContext_;
};

// A path as the file system takes it: the narrow ANSI text converted to UTF-8.
std::optional<std::string> FileSystemPath(const char *path);

// The whole content of a file; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string &path);

// Writes content to path by way of a new file in the same folder that is then renamed over
// path. On failure nothing is left behind and an existing file keeps its content.
bool ReplaceFile(const std::string &path, const std::string &content);

}  // namespace qz::snap
