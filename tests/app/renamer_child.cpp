// Plays another user who shares a folder with the program's user:
//   qz_renamer_child FOLDER PREFIX OWNFILE
// Each time a file whose name starts with PREFIX comes into FOLDER under that name (the
// program's whole-file writes end with a rename) and is not this user's, a copy of OWNFILE made
// by this user is renamed over it at once; each such rename is said on standard output
// ("renamed NAME"). Says "watching" once it watches; ends when its standard input closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool CopyFile(const std::string &from, const std::string &to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[4096];
  ssize_t n = 0;
  while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0) ok = ::write(out, buffer, n) == n;
  ::close(in);
  if (out >= 0) ::close(out);
  return ok && n == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qz_renamer_child FOLDER PREFIX OWNFILE\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string prefix = argv[2];
  const std::string own = argv[3];
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    std::perror("qz_renamer_child: inotify");
    return 1;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  pollfd fds[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  int made = 0;
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char c = 0;
      if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    alignas(inotify_event) char events[8192];
    const ssize_t length = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
      const auto *event = reinterpret_cast<const inotify_event *>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string path = folder + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid()) continue;
      const std::string mine = folder + "/.renamer-" + std::to_string(++made);
      if (!CopyFile(own, mine) || ::rename(mine.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "qz_renamer_child: %s: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(mine.c_str());
        continue;
      }
      std::printf("renamed %s\n", name.c_str());
      std::fflush(stdout);
    }
  }
}
