/*
 * Produces the text form, type name and emptiness of a Value by visiting its variant with one
 * lambda per alternative, combined through the Overload helper. String recurses into lists, maps
 * and records, so nested values print in the same forms, and map entries come out in key order.
 * Strings builds a list value from plain texts.
 */
#include "support/value.hpp"

#include <type_traits>

#include "support/number_text.hpp"

namespace support {
namespace {

// Inherits each lambda given and pulls all their call operators into one overload set, so
// std::visit picks the lambda matching the held alternative; it is built by aggregate
// initialisation with class template argument deduction.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// Reserves once, then each text becomes a string Value through the std::string constructor.
Value Value::Strings(const std::vector<std::string>& items) {
  List list;
  list.reserve(items.size());
  for (const auto& item : items) list.emplace_back(item);
  return Value(std::move(list));
}

// Doubles go to detail::GeneralText; the other scalars use fixed forms, so a list holding "a" and
// 1 prints as "[a 1]".
std::string Value::String() const {
  return std::visit(
      Overload{
          [](const Nil&) -> std::string { return "<nil>"; },
          [](const std::string& s) -> std::string { return s; },
          [](std::int64_t i) -> std::string { return std::to_string(i); },
          [](std::uint64_t u) -> std::string { return std::to_string(u); },
          [](double d) -> std::string { return detail::GeneralText(d, -1, detail::kShortestExponentLimit); },
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](const List& l) -> std::string {
            // Elements are joined by a single space, with no quoting or escaping of their text.
            std::string out = "[";
            for (std::size_t i = 0; i < l.size(); ++i) {
              if (i > 0) out.push_back(' ');
              out += l[i].String();
            }
            return out + "]";
          },
          [](const Map& m) -> std::string {
            std::string out = "map[";
            bool first = true;
            // std::map iterates in key order, so entries b:2 and a:1 print as "map[a:1 b:2]"
            // whatever the insertion order.
            for (const auto& [key, value] : m) {
              if (!first) out.push_back(' ');
              first = false;
              out += key + ":" + value.String();
            }
            return out + "]";
          },
          [](const Record& r) -> std::string {
            // Only field values are printed; field names and typeName never appear in the text.
            std::string out = "{";
            for (std::size_t i = 0; i < r.fields.size(); ++i) {
              if (i > 0) out.push_back(' ');
              out += r.fields[i].String();
            }
            return out + "}";
          },
          [](const ErrorValue& e) -> std::string { return e.message; },
      },
      v_);
}

// A Record reports its own typeName; every other alternative has a fixed name, so any signed
// constructor argument reports "int" and any unsigned one "uint".
std::string Value::TypeName() const {
  return std::visit(Overload{
                        [](const Nil&) -> std::string { return "<nil>"; },
                        [](const std::string&) -> std::string { return "string"; },
                        [](std::int64_t) -> std::string { return "int"; },
                        [](std::uint64_t) -> std::string { return "uint"; },
                        [](double) -> std::string { return "float64"; },
                        [](bool) -> std::string { return "bool"; },
                        [](const List&) -> std::string { return "[]interface {}"; },
                        [](const Map&) -> std::string { return "map[string]interface {}"; },
                        [](const Record& r) -> std::string { return r.typeName; },
                        [](const ErrorValue&) -> std::string { return "*errors.errorString"; },
                    },
                    v_);
}

bool Value::IsEmpty() const {
  return std::visit(Overload{
                        [](const Nil&) { return true; },
                        [](const std::string& s) { return s.empty(); },
                        [](std::int64_t i) { return i == 0; },
                        [](std::uint64_t u) { return u == 0; },
                        [](double d) { return d == 0; },
                        [](bool b) { return !b; },
                        [](const List& l) { return l.empty(); },
                        [](const Map& m) { return m.empty(); },
                        [](const Record&) { return false; },
                        [](const ErrorValue&) { return false; },
                    },
                    v_);
}

}  // namespace support
