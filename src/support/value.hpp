// A value as formatting verbs and templates see it, with the default text forms of the
// host platform: a text as it is, integers in decimal, true/false, an error as its message,
// a list as "[a b]", a record as "{a b}", a missing value as "<nil>".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"

namespace support {

class Value {
 public:
  struct Nil {};
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;
  // A record: its fields in order, rendered "{f1 f2}"; typeName is what %T shows.
  struct Record {
    std::string typeName;
    std::vector<Value> fields;
  };
  struct ErrorValue {
    std::string message;
  };

  Value() = default;  // nil
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(Record r) : v_(std::move(r)) {}
  Value(const Error& e) : v_(ErrorValue{e.message}) {}
  Value(ErrorValue e) : v_(std::move(e)) {}

  // A list of texts, each element a text value.
  static Value Strings(const std::vector<std::string>& items);

  bool IsNil() const { return std::holds_alternative<Nil>(v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  const Map* AsMap() const { return std::get_if<Map>(&v_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* AsUint() const { return std::get_if<std::uint64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const Record* AsRecord() const { return std::get_if<Record>(&v_); }
  const ErrorValue* AsError() const { return std::get_if<ErrorValue>(&v_); }

  // The default text form (what %v prints).
  std::string String() const;
  // The type name (what %T prints): "string", "int", "uint", "float64", "bool",
  // "[]interface {}", "map[string]interface {}", "*errors.errorString", "<nil>", or the record's name.
  std::string TypeName() const;
  // Whether a template's {{with}} treats it as empty: "", 0, false, nil, empty list or map.
  bool IsEmpty() const;

 private:
  std::variant<Nil, std::string, std::int64_t, std::uint64_t, double, bool, List, Map, Record, ErrorValue> v_;
};

// Named values for templates and translated messages.
using Values = Value::Map;

}  // namespace support
