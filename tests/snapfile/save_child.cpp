// Saves a small current-readings document with the library to the path given: the library's
// own save, for a test that watches its calls to the system.
//
//   qz_snapfile_save PATH

#include "snapfile/snapfile.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: qz_snapfile_save PATH\n", stderr);
    return 2;
  }
  CSnapfile doc;
  doc.PrepareFirst();
  doc.SetBaseInf("009A0001", "800", "HQ", 540, 0, 0, "Tokyo");
  doc.PrepareGroup();
  doc.SetGroupInf(1, "OFFICE");
  doc.StoreGroup();
  return doc.Save(argv[1], 0) ? 0 : 1;
}
