// Duplicate-detection benchmark driver: SparseFileHash over every regular file named on the
// command line, in order, with the wall time and the bytes the process read (the "rchar"
// count of /proc/self/io, so cached reads count too) printed as one JSON line.
//
//   dupes_driver FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/crypto/hash.h"
#include "service/duplicate.h"

using namespace corvanta;

namespace {

long long bytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dupes_driver FILE...\n");
    return 2;
  }
  // OpenSSL reads its configuration file on first use; that is not the hash's reading.
  (void)crypto::md5("");
  // Reading the counter is itself a read: measure it once and leave it out.
  const long long probe = bytesRead();
  const long long before = bytesRead();
  const long long ownRead = before - probe;
  const auto start = std::chrono::steady_clock::now();
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    auto fp = service::SparseFileHash(argv[i]);
    if (!fp) {
      std::fprintf(stderr, "%s\n", fp.error().what());
      return 1;
    }
    ++files;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long read = bytesRead() - before - ownRead;
  std::printf("{\"files\":%d,\"seconds\":%.6f,\"files_per_second\":%.1f,\"bytes_read_per_file\":%lld}\n", files,
              seconds, files / seconds, read / files);
  return 0;
}
