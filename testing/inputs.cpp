// Generates the inputs of the benchmarks and tests. Every draw comes from a
// 64-bit Mersenne twister with a fixed seed, reduced by plain modulo (the
// standard distributions differ between libraries), so the bytes are the same
// everywhere.
#include "testing/inputs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorlith::testing {
namespace {

constexpr uint64_t kRealisticSeed = 1;
constexpr uint64_t kLargestSeed = 2;
constexpr uint64_t kMillionLinesSeed = 3;
constexpr uint64_t kMultiByteSeed = 4;
constexpr uint64_t kMixedSeed = 5;

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}

  // Returns a number below `bound`, which must be positive.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }

  char pick(const std::string& from) { return from[below(from.size())]; }

  std::string text(const std::string& from, std::size_t length) {
    std::string drawn(length, '\0');
    for (char& byte : drawn) byte = pick(from);
    return drawn;
  }

  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937_64 engine_;
};

struct Rule {
  char left;
  char right;
  std::string value;
};

// Returns `count` distinct letters of A to Z.
std::string drawLetters(Draw& draw, std::size_t count) {
  std::vector<char> all;
  for (char letter = 'A'; letter <= 'Z'; ++letter) all.push_back(letter);
  draw.shuffle(all);
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Returns a rule for every ordered pair of `alphabet`, in shuffled order, each
// value drawn by `drawValue`.
template <typename DrawValue>
std::vector<Rule> everyPair(Draw& draw, const std::string& alphabet, DrawValue drawValue) {
  std::vector<Rule> rules;
  rules.reserve(alphabet.size() * alphabet.size());
  for (const char left : alphabet) {
    for (const char right : alphabet) rules.push_back({left, right, drawValue()});
  }
  draw.shuffle(rules);
  return rules;
}

// Returns the file: the template, an empty line, one "KEY -> VALUE" line per rule.
std::string inputText(const std::string& templ, const std::vector<Rule>& rules) {
  std::string text = templ + "\n\n";
  text.reserve(text.size() + rules.size() * 10);
  for (const Rule& rule : rules) {
    text += rule.left;
    text += rule.right;
    text += " -> ";
    text += rule.value;
    text += '\n';
  }
  return text;
}

// Finds insertions that cascade forever within one step. Reading byte c while
// holding byte a, with the rule ac -> v of two or more bytes, the scan emits
// v0 v1 and goes on, holding v1, over v[2..] and then c; a cascade is endless
// when that scan needs its own outcome. Small tables only: it recurses.
class CascadeCheck {
 public:
  explicit CascadeCheck(const std::vector<Rule>& rules) {
    for (const Rule& rule : rules) valueOf_[keyOf(rule.left, rule.right)] = &rule.value;
  }

  // Returns the value of a rule whose cascade never ends, or nothing when
  // every cascade of the table ends.
  std::optional<std::string> findEndless() {
    try {
      for (const auto& [key, value] : valueOf_) {
        pieceEndsAfresh(*value, static_cast<unsigned char>(key & 0xff));
      }
    } catch (const Endless& endless) {
      return endless.value;
    }
    return std::nullopt;
  }

 private:
  struct Endless {
    std::string value;
  };
  enum class Mark { kBusy, kDone };
  using Held = std::optional<unsigned char>;  // nothing: the scan starts afresh

  static uint16_t keyOf(char left, char right) {
    return static_cast<uint16_t>((static_cast<unsigned char>(left) << 8) |
                                 static_cast<unsigned char>(right));
  }

  // Returns whether the scan starts afresh after reading `byte` while holding `held`.
  bool readEndsAfresh(Held held, unsigned char byte) {
    if (!held) return false;
    const auto rule = valueOf_.find(keyOf(static_cast<char>(*held), static_cast<char>(byte)));
    return rule != valueOf_.end() && pieceEndsAfresh(*rule->second, byte);
  }

  // Returns whether the scan starts afresh after inserting `value` before `byte`.
  bool pieceEndsAfresh(const std::string& value, unsigned char byte) {
    if (value.size() < 2) return value.empty();
    auto [entry, added] = pieces_.try_emplace({value, byte}, Mark::kBusy, false);
    if (!added) {
      if (entry->second.first == Mark::kBusy) throw Endless{value};
      return entry->second.second;
    }
    const bool afresh = readEndsAfresh(heldAfterPrefix(value), byte);
    entry->second = {Mark::kDone, afresh};  // map entries stay put as others are added
    return afresh;
  }

  // Returns what the scan holds after emitting v0 v1 and scanning v[2..].
  Held heldAfterPrefix(const std::string& value) {
    auto [entry, added] = prefixes_.try_emplace(value, Mark::kBusy, Held{});
    if (!added) {
      if (entry->second.first == Mark::kBusy) throw Endless{value};
      return entry->second.second;
    }
    Held held = static_cast<unsigned char>(value[1]);
    for (std::size_t i = 2; i < value.size(); ++i) {
      const auto byte = static_cast<unsigned char>(value[i]);
      held = readEndsAfresh(held, byte) ? Held{} : Held{byte};
    }
    entry->second = {Mark::kDone, held};
    return held;
  }

  std::map<uint16_t, const std::string*> valueOf_;
  std::map<std::pair<std::string, unsigned char>, std::pair<Mark, bool>> pieces_;
  std::map<std::string, std::pair<Mark, Held>> prefixes_;
};

struct Realistic {
  std::string letters;
  std::string templ;
  std::vector<Rule> rules;
};

Realistic drawRealistic(Draw& draw) {
  Realistic drawn;
  drawn.letters = drawLetters(draw, 10);
  drawn.templ = draw.text(drawn.letters, 20);
  drawn.rules = everyPair(draw, drawn.letters, [&] { return draw.text(drawn.letters, 1); });
  return drawn;
}

}  // namespace

std::string realisticInput() {
  Draw draw(kRealisticSeed);
  const Realistic drawn = drawRealistic(draw);
  return inputText(drawn.templ, drawn.rules);
}

std::string largestInput() {
  Draw draw(kLargestSeed);
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\n') bytes += static_cast<char>(byte);
  }
  // A final carriage return would be dropped from its line, so no template or
  // value ends in one.
  std::string values = bytes;
  values.erase(values.find('\r'), 1);
  std::string templ = draw.text(bytes, 65534);
  templ += draw.pick(values);
  return inputText(templ, everyPair(draw, bytes, [&] { return draw.text(values, 1); }));
}

std::string millionLinesInput() {
  Draw draw(kMillionLinesSeed);
  const Realistic drawn = drawRealistic(draw);
  std::vector<Rule> lines;
  lines.reserve(1000000);
  for (std::size_t i = 0; i < 1000000; ++i) {
    const Rule& key = drawn.rules[i % drawn.rules.size()];
    lines.push_back({key.left, key.right, draw.text(drawn.letters, 1)});
  }
  return inputText(drawn.templ, lines);
}

std::string multiByteInput() {
  Draw draw(kMultiByteSeed);
  const std::string letters = drawLetters(draw, 10);
  const std::string templ = draw.text(letters, 20);
  std::vector<Rule> rules =
      everyPair(draw, letters, [&] { return draw.text(letters, draw.below(4)); });
  while (const auto endless = CascadeCheck(rules).findEndless()) {
    for (Rule& rule : rules) {
      if (rule.value == *endless) rule.value.resize(1);
    }
  }
  return inputText(templ, rules);
}

std::string mixedInput() {
  Draw draw(kMixedSeed);
  Realistic drawn = drawRealistic(draw);
  do {
    drawn.rules.front().value = draw.text(drawn.letters, 2);
  } while (CascadeCheck(drawn.rules).findEndless());
  return inputText(drawn.templ, drawn.rules);
}

std::vector<NamedInput> allInputs() {
  return {{"realistic", realisticInput()},
          {"largest", largestInput()},
          {"million-lines", millionLinesInput()},
          {"multi-byte", multiByteInput()},
          {"mixed", mixedInput()}};
}

namespace {

// Returns the byte values that may end a line's text: all but LF and CR.
std::string lineBytes() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\n' && byte != '\r') bytes += static_cast<char>(byte);
  }
  return bytes;
}

// Returns a text over `letters` that holds every ordered pair of them once:
// an Euler circuit of the complete graph with loops, each letter's
// successors taken in an order of its own.
std::string everyPairOnce(Draw& draw, const std::string& letters) {
  const std::size_t n = letters.size();
  std::vector<std::size_t> start(n);
  std::vector<std::size_t> used(n, 0);
  for (std::size_t& s : start) s = draw.below(n);
  std::vector<std::size_t> stack = {0};
  std::string circuit;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    if (used[at] < n) {
      stack.push_back((start[at] + used[at]++) % n);
    } else {
      circuit += letters[at];
      stack.pop_back();
    }
  }
  return {circuit.rbegin(), circuit.rend()};
}

// Cuts two-byte values to one byte until every cascade ends. Inserting xy
// before b reads b holding y, so the rules of pairs ending in b chain as
// a -> y; a chain that comes back to a pair never ends.
void endTheCascades(std::vector<Rule>& rules) {
  std::map<std::pair<char, char>, Rule*> ruleOf;
  for (Rule& rule : rules) ruleOf[{rule.left, rule.right}] = &rule;
  for (auto& [key, first] : ruleOf) {
    std::vector<Rule*> chain;
    for (Rule* rule = first; rule != nullptr && rule->value.size() == 2;) {
      if (std::find(chain.begin(), chain.end(), rule) != chain.end()) {
        rule->value.resize(1);
        break;
      }
      chain.push_back(rule);
      const auto next = ruleOf.find({rule->value[1], key.second});
      rule = next == ruleOf.end() ? nullptr : next->second;
    }
  }
}

}  // namespace

std::string longValuesInput(uint64_t seed) {
  Draw draw(seed);
  const std::string keyLetters = "ABCDEFGHIJKLM";
  std::vector<Rule> rules;
  for (const char left : keyLetters) {
    for (const char right : keyLetters) rules.push_back({left, right, ""});
  }
  draw.shuffle(rules);
  rules.resize(161);
  std::string templ;
  for (Rule& rule : rules) {
    templ += {rule.left, rule.right};
    rule.value = draw.text("abcdefghijklmnopqrstuvwxyz", 65529);
  }
  return inputText(templ, rules);
}

namespace {

struct Table {
  std::string templ;
  std::vector<Rule> rules;
};

// Returns a template of `templateBytes` over `letters`, from a text that
// holds every ordered pair of them once (cut short when it is longer), and a
// rule for every pair: `emptyPercent` of the values empty, `twoBytePercent`
// two bytes long (cut to one byte where their cascades would never end), the
// rest one byte.
Table manyLettersTable(Draw& draw, const std::string& letters, std::size_t templateBytes,
                       unsigned emptyPercent, unsigned twoBytePercent) {
  std::string templ = everyPairOnce(draw, letters);
  if (templ.size() > templateBytes) {
    templ.resize(templateBytes);
  } else {
    templ += draw.text(letters, templateBytes - templ.size());
  }
  std::vector<Rule> rules = everyPair(draw, letters, [&] {
    const std::size_t kind = draw.below(100);
    if (kind < emptyPercent) return std::string();
    return draw.text(letters, kind < emptyPercent + twoBytePercent ? 2 : 1);
  });
  endTheCascades(rules);
  return {std::move(templ), std::move(rules)};
}

}  // namespace

std::string manyLettersInput(uint64_t seed, unsigned emptyPercent, unsigned twoBytePercent) {
  Draw draw(seed);
  const Table table = manyLettersTable(draw, lineBytes(), 65535, emptyPercent, twoBytePercent);
  return inputText(table.templ, table.rules);
}

std::string staticInput(uint64_t seed, std::size_t values, bool withChain) {
  Draw draw(seed);
  const std::string keyLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789cdefghijklmnopqrstuvwxyz";
  std::vector<Rule> rules;
  for (const char left : keyLetters) {
    for (const char right : keyLetters) rules.push_back({left, right, ""});
  }
  draw.shuffle(rules);
  rules.resize(std::min(values, rules.size()));
  std::string templ;
  for (Rule& rule : rules) {
    templ += {rule.left, rule.right};
    rule.value = draw.text("ab", 65000);
  }
  for (const char left : {'a', 'b'}) {
    for (const char right : {'a', 'b'}) rules.push_back({left, right, ""});
  }
  if (withChain) {
    const auto byte = [](int value) { return static_cast<char>(value); };
    templ += {byte(kChainFirst), byte(kChainQ)};
    for (int i = 0; i < kChainLevels; ++i) {
      const char next = byte(kChainFirst + i + 1);
      rules.push_back(
          {byte(kChainFirst + i), byte(kChainQ), {byte(kChainX), next, byte(kChainQ), next}});
    }
  }
  return inputText(templ, rules);
}

std::string unusedValuesInput(std::size_t templateBytes, std::size_t lines,
                              std::size_t valueBytes) {
  Draw draw(kFamilySeeds[0]);
  const Table table = manyLettersTable(draw, lineBytes(), templateBytes, 12, 20);
  std::string text = inputText(table.templ, table.rules);
  text.reserve(text.size() + lines * (valueBytes + 9));
  for (std::size_t line = 0; line < lines; ++line) {
    std::string key(4, 'A');
    for (std::size_t digit = 4, rest = line; digit-- > 0; rest /= 26) {
      key[digit] = static_cast<char>('A' + rest % 26);
    }
    text += key + " -> " + draw.text("abcdefghijklmnopqrstuvwxyz", valueBytes) + '\n';
  }
  return text;
}

std::string tooLongInput(std::size_t templateBytes) {
  Draw draw(kFamilySeeds[0]);
  std::string growing, quiet;
  for (int byte = kTooLongFirstLetter; byte < kTooLongFirstLetter + 120; ++byte) {
    (byte < kTooLongFirstLetter + 100 ? growing : quiet) += static_cast<char>(byte);
  }
  const std::string letters = growing + quiet;
  std::vector<Rule> rules;
  for (const char left : letters) {
    for (const char right : letters) {
      const bool fromQuiet = quiet.find(left) != std::string::npos;
      rules.push_back({left, right,
                       fromQuiet ? draw.text(growing, 1)
                                 : draw.pick(growing) + draw.text(quiet, 3 + draw.below(5))});
    }
  }
  draw.shuffle(rules);
  return inputText(draw.text(letters, templateBytes), rules);
}

std::string unreachableEndlessInput(std::size_t templateBytes, std::size_t endlessValueBytes,
                                    std::size_t letterCount) {
  Draw draw(kFamilySeeds[0]);
  std::string letters = lineBytes();
  letters.erase(letters.find(kUnreachableByte), 1);
  letters.resize(letterCount);
  Table table = manyLettersTable(draw, letters, templateBytes, 10, 20);
  Rule endless{kUnreachableByte, letters.front(),
               draw.text(letters, endlessValueBytes - 1) + kUnreachableByte};
  const auto at = static_cast<std::ptrdiff_t>(draw.below(table.rules.size() + 1));
  table.rules.insert(table.rules.begin() + at, std::move(endless));
  return inputText(table.templ, table.rules);
}

std::vector<NamedInput> limitInputs() {
  return {{"unused-values", unusedValuesInput()},
          {"too-long", tooLongInput()},
          {"unreachable-endless", unreachableEndlessInput()},
          {"unreachable-endless-256", unreachableEndlessInput(65535, 256)}};
}

std::vector<NamedInput> familyInputs() {
  std::vector<NamedInput> inputs;
  for (const uint64_t seed : kFamilySeeds) {
    const std::string s = std::to_string(seed);
    inputs.push_back({"long-values-" + s, longValuesInput(seed)});
    inputs.push_back({"many-letters-" + s, manyLettersInput(seed, 12, 20)});
    inputs.push_back({"empty-30-" + s, manyLettersInput(seed, 30, 0)});
  }
  for (const std::size_t values : {std::size_t{20}, std::size_t{400}, std::size_t{2000}}) {
    inputs.push_back(
        {"static-" + std::to_string(values), staticInput(kFamilySeeds[0], values, false)});
  }
  inputs.push_back({"static-chain-600", staticInput(kFamilySeeds[0], 600, true)});
  return inputs;
}

}  // namespace quorlith::testing
