// Two ordinary users of the machine for the tests that play two people sharing it
// (scripts/setup adds them): files and folders are handed to them and programs run as them.
// Only a test run as root can do that; without root or without the users such a test is
// skipped with the reason.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qz::test {

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The test user `name` (qz800test1 or qz800test2), when the tests may act as them.
inline std::optional<TestUser> FindTestUser(const char *name) {
  if (::geteuid() != 0) return std::nullopt;
  const passwd *entry = ::getpwnam(name);
  if (entry == nullptr) return std::nullopt;
  return TestUser{name, entry->pw_uid, entry->pw_gid};
}

// Skips the test unless both test users can be used: the first, who runs the program, and the
// second, the other person on the machine.
#define QZ_REQUIRE_TEST_USERS(first, second)                                              \
  const std::optional<::qz::test::TestUser> first##_found =                               \
      ::qz::test::FindTestUser("qz800test1");                                             \
  const std::optional<::qz::test::TestUser> second##_found =                              \
      ::qz::test::FindTestUser("qz800test2");                                             \
  if (!first##_found || !second##_found)                                                  \
    GTEST_SKIP() << "needs root and the users qz800test1 and qz800test2 (scripts/setup)"; \
  const ::qz::test::TestUser &first = *first##_found;                                     \
  const ::qz::test::TestUser &second = *second##_found

// Gives `path` (and, for a folder, all below it) to the user, without following links.
inline void GiveTo(const QString &path, const TestUser &user) {
  const std::filesystem::path root(QFile::encodeName(path).toStdString());
  ASSERT_EQ(::lchown(root.c_str(), user.uid, user.gid), 0) << root;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) return;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root, ec))
    ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
}

// Sets the mode of `path` exactly (the umask does not apply).
inline void SetMode(const QString &path, mode_t mode) {
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The mode bits of `path` (the link itself when it is one).
inline mode_t ModeOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// The group the two test users share (scripts/setup adds it), as a desktop's users often share
// their primary group; empty when the tests may not act as them or the group is missing.
inline std::optional<gid_t> FindSharedTestGroup() {
  if (::geteuid() != 0) return std::nullopt;
  const group *entry = ::getgrnam("qz800shared");
  if (entry == nullptr) return std::nullopt;
  return entry->gr_gid;
}

// Makes `process` start `program` as the user, with the given umask, its environment as set;
// with `group`, that group is the process's group instead of the user's own.
inline void StartAs(QProcess &process, const TestUser &user, const QString &program,
                    const QStringList &arguments, mode_t umask = 022,
                    std::optional<gid_t> group = std::nullopt) {
  QStringList wrapped = {
      QStringLiteral("--reuid=%1").arg(user.uid),
      QStringLiteral("--regid=%1").arg(group ? *group : user.gid),
      QStringLiteral("--clear-groups"),
      QStringLiteral("--"),
      QStringLiteral("/bin/sh"),
      QStringLiteral("-c"),
      QStringLiteral("umask %1; exec \"$0\" \"$@\"").arg(umask, 3, 8, QLatin1Char('0')),
      program};
  wrapped += arguments;
  process.start(QStringLiteral("/usr/bin/setpriv"), wrapped);
}

}  // namespace qz::test
