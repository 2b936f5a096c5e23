// A bare line count over a file: read in 1 MiB blocks, memchr for each line feed. The floor for any
// reader that looks at every byte. With a thread count, the file is cut into that many byte ranges,
// each counted by its own thread with its own reads: the floor for a reader on as many cores.
// Prints the count and the seconds it took.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::size_t count_range(int fd, off_t begin, off_t end) {
  std::vector<char> buffer(1 << 20);
  std::size_t lines = 0;
  for (off_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
    const ssize_t n = pread(fd, buffer.data(), want, at);
    if (n <= 0) break;
    at += n;
    const char* p = buffer.data();
    const char* stop = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)))) !=
           nullptr) {
      ++lines;
      ++p;
    }
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: line_count FILE [THREADS]\n");
    return 2;
  }
  const int threads = argc == 3 ? std::atoi(argv[2]) : 1;
  const int fd = open(argv[1], O_RDONLY);
  struct stat status{};
  if (fd < 0 || fstat(fd, &status) != 0 || threads < 1) {
    std::perror(argv[1]);
    return 1;
  }
  const off_t size = status.st_size;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        counts[static_cast<std::size_t>(t)] = count_range(fd, size * t / threads, size * (t + 1) / threads);
      });
    }
  }
  std::size_t lines = 0;
  for (std::size_t c : counts) lines += c;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  close(fd);
  std::printf("%zu %.6f\n", lines, seconds.count());
  return 0;
}
