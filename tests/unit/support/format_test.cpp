/*
 * Checks support's Go-style formatting over Value arguments: verbs, flags, widths and precision in
 * SprintfValues, the variadic Sprintf front end, the spacing rules of SprintValues and
 * SprintlnValues, and Value's emptiness and type names. Bad calls are expected to come back as
 * inline markers such as %!d(...), MISSING, EXTRA, NOVERB and BADWIDTH, with the type names
 * written Go's way.
 */
#include "support/format.hpp"

#include <gtest/gtest.h>

#include <vector>

using support::Value;

namespace {

// One format string, its arguments and the exact expected output.
struct Case {
  const char* format;
  std::vector<Value> args;
  const char* want;
};

TEST(Sprintf, VerbsFlagsAndBadCalls) {
  // The nested list shows that inner lists are formatted inside brackets too, and that a nil
  // element prints as <nil>.
  const Value list = Value(Value::List{Value("a"), Value(2), Value(Value::List{Value(true), Value()})});
  // The keys are given as b then a, but the output lists them sorted: "map[a:x b:2]".
  const Value map = Value(Value::Map{{"b", Value(2)}, {"a", Value("x")}});
  // %v prints only the record's fields, as "{k 7}", while %T prints its type name, "models.Pair".
  const Value record = Value(Value::Record{"models.Pair", {Value("k"), Value(7)}});
  const Value error = Value(support::Error("boom"));
  // A bad call never fails the whole call: each problem is written into the output at its place,
  // and the rest of the format is still processed.
  const std::vector<Case> cases = {
      // plain verbs
      {"%s|%d|%v", {"text", 42, true}, "text|42|true"},
      {"%v %v %v", {-7, 18446744073709551615ull, Value()}, "-7 18446744073709551615 <nil>"},
      {"%v", {list}, "[a 2 [true <nil>]]"},
      {"%v", {map}, "map[a:x b:2]"},
      {"%v", {record}, "{k 7}"},
      {"%v|%s", {error, error}, "boom|boom"},
      {"%T %T %T %T %T", {"x", 1, 2.5, list, record}, "string int float64 []interface {} models.Pair"},
      {"%T %T", {Value(), error}, "<nil> *errors.errorString"},
      {"100%% sure", {}, "100% sure"},
      {"%s", {Value::Strings({"a", "b"})}, "[a b]"},
      {"%q", {Value::Strings({"a", "b"})}, "[\"a\" \"b\"]"},
      // floats
      {"%v %v %v %v %v", {0.25, 3.0, 1e21, 1e6, 100000.0}, "0.25 3 1e+21 1e+06 100000"},
      {"%v %v %v", {0.0001, 0.00001, -0.0}, "0.0001 1e-05 -0"},
      {"%.2f|%8.3f|%-8.1f|%08.2f", {3.14159, 2.0, -1.25, -3.5}, "3.14|   2.000|-1.2    |-0003.50"},
      {"%e|%.2e|%g|%.3g", {123456.0, 0.000123, 1e6, 1234.5}, "1.234560e+05|1.23e-04|1e+06|1.23e+03"},
      {"%+.1f|%f", {2.0, 1.0 / 0.0}, "+2.0|+Inf"},
      // widths, flags, precision; widths count code points
      {"[%5s][%-5s][%5d][%-5d][%05d][%+d]", {"ab", "ab", 42, 42, -42, 3}, "[   ab][ab   ][   42][42   ][-0042][+3]"},
      {"[%4s][%-4s|]", {"äö", "日本"}, "[  äö][日本  |]"},
      {"[%.2s][%.1s][%.3d][%.0d]", {"hello", "日本", 7, 0}, "[he][日][007][]"},
      {"[%*d][%-*d][%.*s]", {4, 1, 3, 2, 2, "abc"}, "[   1][2  ][ab]"},
      {"%x %X %x %#x", {255, 255, "hi", 255}, "ff FF 6869 0xff"},
      // quoting
      {"%q", {"a\"b\\c\n\t\x01\x7f\xff\u2028é"}, "\"a\\\"b\\\\c\\n\\t\\x01\\x7f\\xff\\u2028é\""},
      {"%q", {"\a\b\f\r\v"}, "\"\\a\\b\\f\\r\\v\""},
      {"%+q|%8q", {"é", "x"}, "\"\\u00e9\"|     \"x\""},
      {"%q", {error}, "\"boom\""},
      // bad calls
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s %d", {3, true}, "%!s(int=3) %!d(bool=true)"},
      {"%s", {Value()}, "%!s(<nil>)"},
      {"%d", {error}, "%!d(*errors.errorString=&{boom})"},
      {"%d", {2.5}, "%!d(float64=2.5)"},
      {"%d", {Value::Strings({"a"})}, "[%!d(string=a)]"},
      {"%s and %s", {"one"}, "one and %!s(MISSING)"},
      {"%s", {"x", "y", 3, Value()}, "x%!(EXTRA string=y, int=3, <nil>)"},
      {"", {"x"}, "%!(EXTRA string=x)"},
      {"%z", {3}, "%!z(int=3)"},
      {"%é", {3}, "%!é(int=3)"},
      {"trailing %", {}, "trailing %!(NOVERB)"},
      {"%-", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%*d", {"w", 1}, "%!(BADWIDTH)1"},
      // outside text as an argument is never interpreted
      {"%s", {"%d %s {{.X}}"}, "%d %s {{.X}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::SprintfValues(c.format, c.args), c.want) << "format: " << c.format;
  }
}

TEST(Sprintf, VariadicFrontEnd) {
  EXPECT_EQ(support::Sprintf("%s has %d %s", std::string("plugin"), 3, "commands"), "plugin has 3 commands");
  EXPECT_EQ(support::Sprintf("no args"), "no args");
}

// Sprint puts a blank only between two adjacent arguments when neither is a string: "a",1 get
// none, 1,2 get one. Sprintln puts a blank between every pair and ends with a newline.
TEST(Sprint, BlanksBetweenNonTexts) {
  const std::vector<Value> args = {"a", 1, 2, "b", "c", true, Value()};
  EXPECT_EQ(support::SprintValues(args), "a1 2bctrue <nil>");
  EXPECT_EQ(support::SprintlnValues(args), "a 1 2 b c true <nil>\n");
  EXPECT_EQ(support::SprintlnValues({}), "\n");
}

TEST(Value, TypeNamesAndEmptiness) {
  // Zero values, nil and empty containers count as empty. A string list holding one "" and a
  // record with no fields do not.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value(), true},          {Value(""), true},          {Value(0), true},
      {Value(0.0), true},       {Value(false), true},       {Value(Value::List{}), true},
      {Value(Value::Map{}), true}, {Value("x"), false},     {Value(-1), false},
      {Value(true), false},     {Value::Strings({""}), false}, {Value(Value::Record{"R", {}}), false},
  };
  for (const auto& [value, empty] : cases) EXPECT_EQ(value.IsEmpty(), empty) << value.TypeName() << " " << value.String();
  // An unsigned argument is named "uint".
  EXPECT_EQ(Value(7u).TypeName(), "uint");
  EXPECT_EQ(Value(Value::Map{}).TypeName(), "map[string]interface {}");
}

}  // namespace
