// A library user's program: builds a current-readings document with the installed Snapfile,
// saves it, reads it back and prints what it read.
#include <snapfile/snapfile.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: snapfile_consumer FILE\n", stderr);
    return 2;
  }
  CSnapfile writer;
  writer.PrepareFirst();
  writer.SetBaseInf("009A0001", "QZ-800C", "BASE1", 540, 0, 0, "JST");
  writer.PrepareGroup();
  writer.SetGroupInf(1, "OFFICE");
  writer.StoreGroup();
  if (!writer.Save(argv[1], 0)) return 1;

  CSnapfile reader;
  if (!reader.Load(argv[1], 1)) return 1;
  char serial[16] = {}, model[16] = {}, name[40] = {}, zone[40] = {};
  std::int32_t diff = 0;
  std::int16_t stdBias = 0, dstBias = 0;
  if (!reader.GetBaseInf(serial, sizeof serial, model, sizeof model, name, sizeof name, diff,
                         stdBias, dstBias, zone, sizeof zone)) {
    return 1;
  }
  std::uint16_t num = 0;
  char group[16] = {};
  if (reader.GetGroupCount() != 1 || !reader.GetGroupInf(0, num, group, sizeof group)) return 1;
  std::printf("%s %s %s %d %s\n", serial, model, name, static_cast<int>(num), group);
  return 0;
}
