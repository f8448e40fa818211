// Writes the benchmark inputs, each as DIR/NAME/input.txt, for the scripts
// that time whole runs of the program: the fixed inputs, or with "families"
// the generated families of big tables.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "testing/inputs.h"

int main(int argc, char** argv) {
  const bool families = argc == 3 && std::string_view(argv[2]) == "families";
  if (argc != 2 && !families) {
    std::fprintf(stderr, "usage: %s DIR [families]\n", argv[0]);
    return 2;
  }
  const auto inputs = families ? quorlith::testing::familyInputs() : quorlith::testing::allInputs();
  for (const auto& [name, text] : inputs) {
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
