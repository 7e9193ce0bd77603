// qz800dump FILE: prints a data file (logger, scaled or XML data format) as JSON.

#include "download/dumpjson.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qz800dump FILE\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  QByteArray json;
  QString error;
  if (!qz::DumpDataFileJson(path, json, &error)) {
    std::fprintf(stderr, "qz800dump: %s: %s\n", argv[1], error.toLocal8Bit().constData());
    return 1;
  }
  std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
  return 0;
}
