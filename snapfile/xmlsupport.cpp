/*
 * Joins libxml2 to the snap files and gives them file access. It looks up the CP932 encoding
 * handler, and a guard object swaps libxml2's error callbacks for no-op ones and restores them
 * when it goes. Narrow CP932 paths are converted to UTF-8, and regular files are read whole.
 * ReplaceFile writes to a uniquely named temporary file beside the target, syncs it, renames it
 * over the target and then syncs the folder.
 */
#include "snapfile/xmlsupport.h"

#include "snapfile/codec.h"

#include <fcntl.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <random>

namespace qz::snap {

namespace {

// No-op callbacks installed by QuietXmlErrors, which drop every message.
void IgnoreGeneric(void *, const char *, ...) {}
void IgnoreStructured(void *, xmlErrorPtr) {}

// Loops because write may accept fewer bytes than asked for. EINTR is retried; any other error
// returns false, and part of the content may already be written.
bool WriteAll(int fd, const std::string &content) {
  const char *p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Builds folder/.base.pid.counter.random.tmp in the target's own folder, so the later rename stays
// on one file system. The base is cut to 100 bytes. The pid, a process-wide counter and a
// per-thread random number keep names of different processes and threads apart. For example,
// /d/a.xml in process 42 gives /d/.a.xml.42.0.<random>.tmp.
std::string TemporaryName(const std::string &path) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 100) base.resize(100);
  return folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
         "." + std::to_string(rng() % 1000000) + ".tmp";
}

// Syncs the folder that holds `path`.
bool SyncFolderOf(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  // With no slash, the current folder is synced; with the slash at position 0, the root; otherwise
  // everything before the last slash. So a.xml gives ".", /a.xml gives "/", and /d/a.xml gives /d.
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

}  // namespace

xmlCharEncodingHandlerPtr NewCp932Handler() {
  // Initializes libxml2 first, so the lookup works even before any other libxml2 use.
  xmlInitParser();
  return xmlFindCharEncodingHandler(kCp932Encoding);
}

// Saves the thread's current handlers and contexts, so the destructor puts back exactly what was
// there, custom handlers included.
QuietXmlErrors::QuietXmlErrors()
    : generic_(xmlGenericError),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
}

QuietXmlErrors::~QuietXmlErrors() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
}

std::optional<std::string> FileSystemPath(const char *path) {
  // A null or empty path gives nothing.
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string converted = Cp932ToUtf8(path);
  // A byte that is not CP932 cannot name a file faithfully.
  if (converted.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return converted;
}

std::optional<std::string> ReadWholeFile(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat st {};
  // Only regular files are read; a directory, device or pipe gives nothing.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Gives nothing once the content would pass INT_MAX bytes, so its size always fits an int.
    if (content.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(INT_MAX)) {
      ::close(fd);
      return std::nullopt;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool ReplaceFile(const std::string &path, const std::string &content) {
  struct stat old {};
  bool hadFile = ::stat(path.c_str(), &old) == 0;
  // A directory at path is refused before any temporary file is made.
  if (hadFile && S_ISDIR(old.st_mode)) return false;

  std::string temp;
  int fd = -1;
  // O_EXCL makes open fail with EEXIST when the name is taken. Up to 100 fresh names are tried,
  // and any other error ends at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TemporaryName(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = WriteAll(fd, content);
  // The replaced file keeps its permissions.
  if (ok && hadFile && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 0777) == 0;
  // Syncs before the rename, so the content is on disk before the name points to it.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // The rename is the only step that touches the target, so removing the temporary file undoes
  // every failure.
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new name is on the disk once its folder is: only then is the file saved.
  return SyncFolderOf(path);
}

}  // namespace qz::snap
