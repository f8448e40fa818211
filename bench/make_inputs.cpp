// Writes the benchmark inputs, each as DIR/NAME/input.txt, for the script that
// times whole runs of the program.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/inputs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const auto& [name, text] : quorlith::bench::allInputs()) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / name;
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / "input.txt", std::ios::binary);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", (dir / "input.txt").c_str());
      return 1;
    }
  }
  return 0;
}
