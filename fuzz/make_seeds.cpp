// Writes the fuzzer's seeds: every media fixture and damaged copies of it,
// made by the generator the tests use, each behind the byte that names its
// extension (see report_fuzzer.cpp).
// Usage: make_seeds FIXTURE_DIR SEED_DIR
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "support/hostile.h"

namespace {

bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string extension = name.substr(name.rfind('.') + 1);
  const int index = testing_support::mediaExtensionIndex(extension);
  if (index < 0) {
    std::cerr << "make_seeds: " << name << ": no such extension in the list\n";
    return false;
  }
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << static_cast<char>(index) << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_seeds FIXTURE_DIR SEED_DIR\n";
    return 2;
  }
  std::mt19937 random(1);
  for (const char* name : testing_support::kMediaFixtures) {
    std::ifstream in(std::string(argv[1]) + "/" + name, std::ios::binary);
    std::ostringstream original;
    original << in.rdbuf();
    if (!in || !writeSeed(argv[2], name, original.str())) return 1;
    for (const auto& copy : testing_support::damagedCopies(name, original.str(), 8, random)) {
      if (!writeSeed(argv[2], copy.name, copy.bytes)) return 1;
    }
  }
  return 0;
}
