// Inputs built to reach the pair states' limits, shared by the engine's
// tests, the chooser's and the program runs: records of as many children as
// a cascade can make, a polymer of 2^127 bytes give or take a few, and a
// rule table pushed past the size from which the pair states count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "counting/counting.h"
#include "testing/rule_list.h"

namespace quorlith::testing {

struct CaseInput {
  std::string templ;
  std::vector<Rule> rules;
};

// Eight capitals, A to H. Each capital pair inserts 128 lower-case bytes
// from a to b, whose pairs cascade, one lower-case byte each, into 255
// bytes: a record then names up to 256 children, the most one can. Every
// other pair of capitals and lower-case letters inserts one lower-case
// byte. The template lists the 64 capital pairs in de Bruijn order, over
// and over, to `templateBytes` bytes.
CaseInput longestCascades(std::size_t templateBytes);

// What a case must answer after `steps` steps: the most common element's
// count minus the least common's (spreadOf of testing/engine_check.h).
struct KnownSpread {
  int64_t steps;
  Count spread;
};

// 56 units AB and DE by turns, then `cBytes` bytes C. AB inserts (AB)^8,
// BA and BB nothing, and DE, ED and EE the same over D and E; 4,096 rules
// over the bytes 0x80 to 0xBF apply nowhere. After 40 steps the polymer
// holds 2^127 - 16 + cBytes bytes: 2^127 - 1 with 15, 2^127 with 16.
CaseInput lengthNear2To127(std::size_t cBytes);

// A template of `templateBytes` bytes over A, B and C drawn at random,
// then `tail`, under rules among A, B and C of none to two bytes, and two
// rules whose cascades the pair states never count: QR inserts XQR, which
// re-creates QR for ever, and ST inserts 256 bytes. The template's own
// pairs reach neither; the tail "ZPQRZPST" holds both, where the empty
// values of PQ and PS pass over Q and S every step, and "QR" or "ST" reach
// one.
CaseInput longCascadesApart(std::size_t templateBytes, const std::string& tail);

// A one-byte rule for each pair of the bytes 0x80 to 0xBF, 4,096 of them,
// or `count` of them when fewer: rules a template of other bytes never uses.
std::vector<Rule> unusedRules(std::size_t count = 4096);

}  // namespace quorlith::testing
