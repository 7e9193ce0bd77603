// Reading an XML data file whose data element holds a hex text of 64 KiB to 1 MiB: the cost must
// grow with the text, not with its square. Reported as bytes of hex text per second.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "download/qvfl.h"

namespace {

QByteArray Document(qsizetype hexBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  QByteArray hex;
  hex.reserve(hexBytes + hexBytes / 64);
  for (qsizetype i = 0; i < hexBytes / 2; ++i) {
    const auto byte = static_cast<unsigned char>(i * 131);
    hex.append(kDigits[byte >> 4]).append(kDigits[byte & 15]);
    if (i % 64 == 63) hex.append('\n');
  }
  return "<?xml version=\"1.0\"?>\n<QzDataFile format=\"kdm\" version=\"1\" kind=\"recorded\">"
         "<RemoteUnit time=\"1\"><Data>" +
         hex + "</Data></RemoteUnit></QzDataFile>\n";
}

void BM_ReadKdmHexText(benchmark::State &state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.kdm"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(Document(state.range(0))) < 0) {
      state.SkipWithError("cannot write the file");
      return;
    }
  }
  for (auto _ : state) {
    qz::KdmFileData data;
    if (!qz::ReadKdmFile(path, data)) {
      state.SkipWithError("the file did not read");
      return;
    }
    benchmark::DoNotOptimize(data.remotes);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadKdmHexText)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
