// The round trip every record must survive: decoding any body never throws, and the record's
// encoding decodes again into a record with the same encoding (nothing read is lost or changed
// by writing it).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "support/json.hpp"

namespace fuzz {

// Two numbers do not survive writing: a number beyond a double's range reads as an infinity
// (its order of magnitude kept), which JSON can only write as null; and a negative zero is
// written "-0", which reads as the integer 0 (as an integer field must take it).
inline bool HasUnwritableNumber(const nlohmann::json& document) {
  std::vector<const nlohmann::json*> pending{&document};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float()) {
      const double number = value->get<double>();
      if (!std::isfinite(number) || (number == 0 && std::signbit(number))) return true;
    }
    if (value->is_structured()) {
      for (const auto& element : *value) pending.push_back(&element);
    }
  }
  return false;
}

// Whether the body's numbers all survive writing (false too for a body that does not parse,
// which leaves every record untouched anyway).
inline bool WritesExactly(std::string_view body) {
  const auto document = support::json::Parse(body);
  return document && !HasUnwritableNumber(*document);
}

// Decodes the body into a fresh record and checks the round trip; with `exact` false (the body
// holds such a number) only the second round must change nothing. Returns the decoded record.
template <class R>
R DecodeAndCheck(std::string_view body, bool exact) {
  R record;
  (void)support::json::DecodeInto(body, record);
  std::string encoded = support::json::Encode(record);
  FUZZ_CHECK(IsValidUtf8(encoded), "a record encodes to ill-formed UTF-8");
  for (int round = exact ? 1 : 0; round < 2; ++round) {
    // Read back without the memory budget of an answer: a record's own encoding writes every
    // field, and many empty ones can take more than 8 times their text in the parsed tree.
    R next;
    const auto document = support::json::Parse(encoded);
    FUZZ_CHECK(document.has_value() && support::json::DecodeValueInto(*document, next).has_value(),
               "a record's own encoding does not decode");
    const std::string again = support::json::Encode(next);
    if (round == 1 && again != encoded) std::fprintf(stderr, "was: %s\nnow: %s\n", encoded.c_str(), again.c_str());
    FUZZ_CHECK(round == 0 || again == encoded, "a record changes when encoded and decoded again");
    encoded = again;
  }
  return record;
}

}  // namespace fuzz
