#include "testing/pair_state_cases.h"

namespace quorlith::testing {
namespace {

constexpr char kFirstCapital = 'A';
constexpr int kCapitals = 8;

// The lower-case letter for `n`.
char lowerCase(int n) { return static_cast<char>('a' + n % 26); }

// A cyclic sequence of the capitals in which each of their 64 pairs occurs
// once: the Lyndon words of length 1 or 2 in order, concatenated.
std::string capitalCycle() {
  std::string cycle;
  for (int first = 0; first < kCapitals; ++first) {
    cycle += static_cast<char>(kFirstCapital + first);
    for (int second = first + 1; second < kCapitals; ++second) {
      cycle +=
          {static_cast<char>(kFirstCapital + first), static_cast<char>(kFirstCapital + second)};
    }
  }
  return cycle;
}

}  // namespace

CaseInput longestCascades(std::size_t templateBytes) {
  CaseInput input;
  const std::string cycle = capitalCycle();
  while (input.templ.size() < templateBytes) input.templ += cycle;
  input.templ.resize(templateBytes);
  std::string letters;
  for (int i = 0; i < kCapitals; ++i) letters += static_cast<char>(kFirstCapital + i);
  for (int i = 0; i < 26; ++i) letters += lowerCase(i);
  for (const char left : letters) {
    for (const char right : letters) {
      const bool capitals = left < 'a' && right < 'a';
      const int sum = left + right;
      if (!capitals) {
        input.rules.push_back({{left, right}, {lowerCase(sum)}});
        continue;
      }
      std::string value = "a";
      for (int i = 0; i < 126; ++i) value += lowerCase(sum + i);
      input.rules.push_back({{left, right}, value + "b"});
    }
  }
  return input;
}

CaseInput lengthNear2To127(std::size_t cBytes) {
  CaseInput input;
  for (int unit = 0; unit < 56; ++unit) input.templ += unit % 2 == 0 ? "AB" : "DE";
  input.templ += std::string(cBytes, 'C');
  input.rules = {{"AB", repeated("AB", 8)}, {"BA", ""}, {"BB", ""},
                 {"DE", repeated("DE", 8)}, {"ED", ""}, {"EE", ""}};
  const std::vector<Rule> unused = unusedRules();
  input.rules.insert(input.rules.end(), unused.begin(), unused.end());
  return input;
}

CaseInput longCascadesApart(std::size_t templateBytes, const std::string& tail) {
  CaseInput input;
  uint64_t seed = 11;
  for (std::size_t i = 0; i < templateBytes; ++i) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    input.templ += static_cast<char>('A' + (seed >> 33) % 3);
  }
  input.templ += tail;
  input.rules = {{"AB", "C"},
                 {"BC", "AA"},
                 {"CA", ""},
                 {"AA", "B"},
                 {"BB", ""},
                 {"CC", "A"},
                 {"BA", "C"},
                 {"AC", "B"},
                 {"CB", ""},
                 {"PQ", ""},
                 {"PS", ""},
                 {"QR", "XQR"},
                 {"ST", std::string(256, 'x')}};
  return input;
}

std::vector<Rule> unusedRules(std::size_t count) {
  std::vector<Rule> rules;
  for (int left = 0x80; left < 0xC0; ++left) {
    for (int right = 0x80; right < 0xC0 && rules.size() < count; ++right) {
      rules.push_back({{static_cast<char>(left), static_cast<char>(right)}, "z"});
    }
  }
  return rules;
}

}  // namespace quorlith::testing
