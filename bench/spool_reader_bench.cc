// Throughput of the spool reader's content loop on existing files. For each
// file it prints the best of several runs in MB/s (10^6 bytes of file per
// second), by wall clock and by CPU time, for a fresh content text per run
// (as the upload cycle does) and for one text reused across runs (which
// leaves out the page faults of a new allocation). Single-threaded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "upload/spool_reader.h"

namespace {

// The process's CPU time, user and system (std::clock on Linux). Wall time
// on a shared machine says little, so both are shown.
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Reads the whole file through the content loop into `content`. False when
// the reader reported a failure.
bool ReadOnce(const std::string& name, std::string& content, Timing* timing) {
  double cpu_start = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  morvane::SpoolReader reader;
  if (!reader.Open(name).ok()) return false;
  if (!reader.ReadContent(content).ok()) return false;
  if (!reader.Close().ok()) return false;
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  timing->wall = wall.count();
  timing->cpu = CpuSeconds() - cpu_start;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    for (bool reuse : {false, true}) {
      Timing best;
      std::size_t content_size = 0;
      std::string reused;
      // The reused text is grown by one untimed run first.
      if (reuse && !ReadOnce(name, reused, &best)) return 1;
      for (int run = 0; run < runs; ++run) {
        Timing timing;
        bool ok;
        if (reuse) {
          reused.clear();
          ok = ReadOnce(name, reused, &timing);
          content_size = reused.size();
        } else {
          std::string content;
          ok = ReadOnce(name, content, &timing);
          content_size = content.size();
        }
        if (!ok) {
          std::fprintf(stderr, "%s: the reader reported a failure\n",
                       name.c_str());
          return 1;
        }
        if (run == 0 || timing.wall < best.wall) best.wall = timing.wall;
        if (run == 0 || timing.cpu < best.cpu) best.cpu = timing.cpu;
      }
      std::size_t file_size = 0;
      if (FILE* f = std::fopen(name.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        file_size = static_cast<std::size_t>(std::ftell(f));
        std::fclose(f);
      }
      std::printf(
          "%s %s text: %zu -> %zu bytes, best of %d: wall %.0f MB/s, "
          "cpu %.0f MB/s\n",
          name.c_str(), reuse ? "reused" : "fresh", file_size, content_size,
          runs, file_size / best.wall / 1e6,
          file_size / std::max(best.cpu, 1e-6) / 1e6);
    }
  }
  return 0;
}
