// Shows texts readably in failure messages: GoogleTest finds this printer for QString by its
// namespace (the global one). One definition for every test file, as files of several programs
// are compiled together in one translation unit.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}
