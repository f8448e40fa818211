// Writes the benchmark inputs, each as DIR/NAME/input.txt, for the scripts
// that time whole runs of the program: the fixed inputs, with "families" the
// generated families of big tables, with "limits" the inputs of the runs under
// memory limits (bench/limits.sh).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "testing/inputs.h"

int main(int argc, char** argv) {
  const std::string_view set = argc == 3 ? argv[2] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && set != "families" && set != "limits")) {
    std::fprintf(stderr, "usage: %s DIR [families|limits]\n", argv[0]);
    return 2;
  }
  const auto inputs = set == "families" ? quorlith::testing::familyInputs()
                      : set == "limits" ? quorlith::testing::limitInputs()
                                        : quorlith::testing::allInputs();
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
