// A bare line count over a file: read in 1 MiB blocks, memchr for each line feed. The floor for any
// reader that looks at every byte. Prints the count and the seconds it took.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line_count FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  std::size_t lines = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    const char* p = buffer.data();
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
      ++lines;
      ++p;
    }
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  close(fd);
  std::printf("%zu %.6f\n", lines, seconds.count());
  return 0;
}
