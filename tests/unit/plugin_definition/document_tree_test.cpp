// The trees of a split definition's documents: what is read from JSON and YAML, and that what is
// written back as JSON or YAML reads back as the same data, to the last byte of every string and
// the exact value of every number.
#include <gtest/gtest.h>
#include <yaml.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/definition/document_tree.hpp"

namespace {

namespace tree = plugin::definition;
using tree::NodeKind;
using tree::ReadFailure;
using tree::WriteFailure;

// A byte limit of 2^40 for WriteJson and WriteYaml, far above any output these tests produce, so
// that only the cases meant to hit a limit ever do.
constexpr std::size_t kTreeNoLimit = std::size_t{1} << 40;

// ---- Comparing trees as data -------------------------------------------------------------------

__extension__ typedef unsigned __int128 TreeWide;

// Builds the decimal text by taking the value mod 10 and putting each digit in front. The do-while
// makes zero give "0" and not an empty string; 31 gives "1" and then "31".
std::string WideDecimal(TreeWide value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// A number's exact value as `[-]digits e exponent` with no leading or trailing zero in the digits,
// from JSON's grammar or YAML's core schema (hexadecimal and octal up to 128 bits).
std::string ExactNumberText(std::string_view text) {
  // Only a lowercase `0x` or `0o` prefix at the very start takes this branch, so a signed hex text
  // falls through to the decimal parse. Each digit folds into the value in base 16 or 8. A letter
  // is lowered with `| 0x20` and counted from 10, so "0x1F" gives 1*16 + 15 = 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    TreeWide value = 0;
    for (const char c : text.substr(2)) {
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * (text[1] == 'x' ? 16 : 8) + static_cast<unsigned>(digit);
    }
    // Re-parsing the decimal text gives the same normal form as a decimal number, so "0x1F",
    // "0o37" and "31" all become "31e0".
    return ExactNumberText(WideDecimal(value));
  }
  std::size_t i = 0;
  std::string sign;
  // A plus sign is dropped and a minus kept, so "+12" equals "12". Zero keeps its minus sign too,
  // so "-0" and "0" compare as different values.
  if (text[i] == '-' || text[i] == '+') sign = text[i++] == '-' ? "-" : "";
  std::string digits;
  long long exponent = 0;
  // Integer and fraction digits go into one string, and each fraction digit lowers the exponent by
  // one. For "1.50e2" the digits are "150" and the exponent ends at -2 + 2 = 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, --exponent) digits += text[i];
  }
  // std::stoll accepts a leading '+', so "E+07" adds 7. Everything after the 'e' is passed to it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) exponent += std::stoll(std::string(text.substr(i + 1)));
  // If every digit is zero, find_first_not_of returns npos and erase(0, npos) empties the string.
  // That case is then caught as zero below.
  digits.erase(0, digits.find_first_not_of('0'));
  // Trailing zeros move into the exponent, so "150" with exponent 0 becomes "15e1". In the same
  // way "1.0", "1" and "10e-1" all end as "1e0".
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return sign + "0";
  return sign + digits + "e" + std::to_string(exponent);
}

// Integers and floats are treated as one class, so a YAML `!!float 7` can be written to JSON as
// "7", read back as an Integer, and still match.
bool IsTreeNumber(const tree::Node& node) { return node.kind == NodeKind::Integer || node.kind == NodeKind::Float; }

// The first difference between two trees as data, "" when there is none. Numbers compare by exact
// value, booleans by value, strings byte for byte, mappings by their keys in order.
std::string TreeDifference(const tree::Node& a, const tree::Node& b, const std::string& where = "/") {
  const auto differ = [&](const std::string& what) { return where + ": " + what; };
  // Numbers are checked before kinds, because the same value may come back as Integer on one side
  // and Float on the other.
  if (IsTreeNumber(a) && IsTreeNumber(b)) {
    return ExactNumberText(a.Text()) == ExactNumberText(b.Text())
               ? ""
               : differ(std::string(a.Text()) + " against " + std::string(b.Text()));
  }
  // Kinds are printed as their enum values, with both texts added so the report shows what was
  // read.
  if (a.kind != b.kind) {
    return differ("kinds " + std::to_string(static_cast<int>(a.kind)) + " and " +
                  std::to_string(static_cast<int>(b.kind)) + " (" + std::string(a.Text()) + " / " +
                  std::string(b.Text()) + ")");
  }
  switch (a.kind) {
    case NodeKind::String:
      return a.Text() == b.Text() ? "" : differ("\"" + std::string(a.Text()) + "\" against \"" + std::string(b.Text()) + "\"");
    case NodeKind::Boolean:
      // Booleans compare by the case-folded first letter only. "True", "TRUE" and "true" all start
      // with t, and every false form starts with f.
      return (a.Text()[0] | 0x20) == (b.Text()[0] | 0x20) ? "" : differ("booleans");
    case NodeKind::Mapping: {
      // Mappings are compared in order, position by position, so repeated keys and their order
      // must survive the round trip.
      if (a.Entries().size() != b.Entries().size()) return differ("entry counts");
      for (std::size_t i = 0; i < a.Entries().size(); ++i) {
        const tree::Entry& x = a.Entries()[i];
        const tree::Entry& y = b.Entries()[i];
        if (x.key != y.key) return differ("key \"" + std::string(x.key) + "\" against \"" + std::string(y.key) + "\"");
        if (std::string d = TreeDifference(*x.value, *y.value, where + std::string(x.key) + "/"); !d.empty()) return d;
      }
      return "";
    }
    case NodeKind::Sequence: {
      if (a.Items().size() != b.Items().size()) return differ("item counts");
      for (std::size_t i = 0; i < a.Items().size(); ++i) {
        if (std::string d = TreeDifference(*a.Items()[i], *b.Items()[i], where + std::to_string(i) + "/"); !d.empty()) {
          return d;
        }
      }
      return "";
    }
    // Two nodes of any other kind that agree on kind count as equal whatever their text, so "~",
    // "null" and "" nulls all match.
    default: return "";
  }
}

// A short sketch of a tree: strings quoted, other scalars as written, `{k: v}` and `[a, b]`.
std::string TreeSketch(const tree::Node& node) {
  std::string out;
  if (node.IsMapping()) {
    out += '{';
    for (const tree::Entry& entry : node.Entries()) {
      // `out.size() > 1` is true once anything follows the opening bracket, so only the first
      // element goes without a separator.
      out += (out.size() > 1 ? ", " : "") + std::string(entry.key) + ": " + TreeSketch(*entry.value);
    }
    return out + '}';
  }
  if (node.IsSequence()) {
    out += '[';
    for (const tree::Node* item : node.Items()) out += (out.size() > 1 ? ", " : "") + TreeSketch(*item);
    return out + ']';
  }
  // String text is put between quotes without escaping, so a newline in a string shows raw in the
  // sketch. Keys are never quoted.
  return node.IsString() ? "\"" + std::string(node.Text()) + "\"" : std::string(node.Text());
}

// ---- What a YAML 1.1 reader makes of the YAML written ------------------------------------------

class RawYamlParser {
 public:
  // Owns one libyaml parser: it is initialised here and released in the destructor. Copying is
  // deleted so that two objects never release the same parser.
  RawYamlParser() { yaml_parser_initialize(&parser_); }
  ~RawYamlParser() { yaml_parser_delete(&parser_); }
  RawYamlParser(const RawYamlParser&) = delete;
  RawYamlParser& operator=(const RawYamlParser&) = delete;
  yaml_parser_t* operator->() { return &parser_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
};

// One scalar as libyaml reports it: the exact bytes, plus whether its type is left to the reader's
// resolver.
struct RawYamlScalar {
  std::string value;
  bool plain = false;  // plain style and untagged: typed by the reader's resolver
};

// The scalars of a YAML text in order, by libyaml's own event parser; nothing on a parse error.
std::optional<std::vector<RawYamlScalar>> RawYamlScalars(const std::string& text) {
  RawYamlParser parser;
  // libyaml reads from the caller's buffer in place. `text` is a reference that outlives this
  // local parser.
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::vector<RawYamlScalar> scalars;
  for (;;) {
    yaml_event_t event{};
    if (yaml_parser_parse(parser.get(), &event) == 0) return std::nullopt;
    const yaml_event_type_t type = event.type;
    if (type == YAML_SCALAR_EVENT) {
      scalars.push_back({std::string(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length),
                         event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && event.data.scalar.tag == nullptr});
    }
    yaml_event_delete(&event);
    if (type == YAML_STREAM_END_EVENT) return scalars;
  }
}

// The plain scalars that a YAML 1.1 reader takes for something other than a string.
bool Yaml11Implicit(const std::string& plain) {
  // Built once as a static. regex_match must cover the whole string, so "y" matches the boolean
  // alternative but "y2k" matches nothing and may stay plain. The lone `|` after NULL makes the
  // empty string count as null. The number, timestamp, `<<` and `=` alternatives catch texts such
  // as "3.0.0", "12:30" or "2001-12-14".
  static const std::regex kTyped(
      "y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|~|null|Null|NULL|"
      "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{2}-[0-9]{2}"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?([ \t]*Z|[-+][0-9]{1,2}(:[0-9]{2})?)?"
      "|<<|=");
  return std::regex_match(plain, kTyped);
}

// Keys and scalars in the order a YAML text of the tree holds them.
void TreeScalarsInOrder(const tree::Node& node, std::vector<std::pair<std::string_view, bool>>& out) {
  // Every key is recorded as a string, because a key in the tree is text, and its value follows
  // it, as in the written YAML. The bool in each pair is true only for string scalars, the only
  // ones checked against YAML 1.1 typing.
  for (const tree::Entry& entry : node.Entries()) {
    out.emplace_back(entry.key, true);
    TreeScalarsInOrder(*entry.value, out);
  }
  for (const tree::Node* item : node.Items()) TreeScalarsInOrder(*item, out);
  if (node.IsScalar()) out.emplace_back(node.Text(), node.IsString());
}

// ---- Round trips --------------------------------------------------------------------------------

struct TreeRoundTrip {
  // Also becomes the gtest name suffix through the generator in INSTANTIATE_TEST_SUITE_P, so it
  // must stay a valid identifier.
  std::string name;
  std::string text;
  bool jsonable = true;  // false: holds .inf or .nan
};

// A count of zero or less gives an empty string.
std::string RepeatPiece(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each text is read, written as YAML and as JSON, and read again. The cases cover plain scalars
// that the core schema and YAML 1.1 type differently, escapes and indicator characters that need
// quoting, keys of many kinds, nested and empty collections with aliases, root scalars and lists,
// and one JSON text with repeated keys. YamlLongKeys uses keys past the 1024-character limit that
// YAML sets on implicit keys. YamlInfinity is marked not jsonable, because JSON has no infinity or
// NaN.
std::vector<TreeRoundTrip> TreeRoundTrips() {
  return {
      {"YamlPlainScalars",
       "typed: [on, yes, y, No, NULL, ~, '', 0x1F, 0o17, 1_000, 12:30, 2001-12-14, +12, 012, 1e300, -0, 5., .5,\n"
       "        -.5e3, 1E5, 0b101, 3.14, True, FALSE, null, =, 123456789012345678901234, 0x10000000000000000,\n"
       "        0xffffffffffffffffffffffffffffff, 0o7777777777777777777777777777, +.nan, 0x, y2k]\n"
       "empty:\n"},
      {"YamlStrings",
       "escapes: \"\\_ \\N \\L \\P \\x7F \\x80 \\x9F \\u2028 \\u2029 \\uFEFF \\uFFFE \\uFFFF \\0 \\a \\e \\v \\b \\r \\t\"\n"
       "raw: \"é ñ 日本 😀 \u00a0\"\n"
       "blanks: ['  leading', 'trailing  ', \"\\ttab\", ' ', '']\n"
       "indicators: ['a: b', 'a #b', '- x', '? x', '#x', '&x', '*x', '!x', '|', '>', '%x', '@x', '`x', '\"q\"', \"'s'\",\n"
       "             '[x]', '{x}', 'a,b', 'x:', '---', '...', 'a\\b', $ref, '/pets/{id}', /pets/x, _x, 'Yes', 'oN', 'Null', '.5', '0x1F']\n"
       "block: |\n  line one\n    indented\n\n  last\nfolded: >-\n  folded\n  text\nkeep: |+\n  kept\n\n"
       "quoted merge: {'<<': 1, '=': 2}\n"},
      {"YamlKeys",
       "200: a\non: b\ny: c\nNo: d\n~: e\n'': f\n$ref: g\n0x1F: h\n1.0: i\n? |\n  block key\n: j\n"},
      {"YamlShapes",
       "list:\n  - - a\n    - []\n    - {}\n  - x: 1\n    y:\n      - z\n  - - - deep\n"
       "map: {}\nseq: []\naliases:\n  one: &one {k: [1, 2]}\n  two: *one\n  three: [*one, *one]\n"},
      {"YamlRootScalar", "on\n"},
      {"YamlRootString", "'- x'\n"},
      {"YamlRootList", "- 1\n- a: b\n"},
      {"YamlLongKeys",
       "? " + RepeatPiece("k", 1500) + "\n: 1\nitems:\n  - ? " + RepeatPiece("é", 1000) + "\n    : [2]\n    second: 3\n" +
           "  - ? \"" + RepeatPiece("\\u2028", 300) + "\"\n    : nested: 4\n"},
      {"Json",
       "{\"a\": [1, -0, 1.0, 1E5, -1e300, -1.5e-7, 123456789012345678901234, true, false, null, {}, []],\n"
       " \"strings\": [\"\\u0000\\u001f\\ud83d\\ude00\\u2028\\u2029\\ufeff\\u0085\", \"\x7f\xc2\x80\xc2\x9f\xc2\xa0\",\n"
       "             \"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"on\", \"\", \" x \", \"\\ud7ff\\ue000\\uffff\"],\n"
       " \"dup\": 1, \"dup\": 2, \"\\\"q\\\"\": \"x\", \"\": \"empty key\"}"},
      {"JsonRootNumber", "  -12.50e+3 \n"},
      {"YamlInfinity", "values: [.inf, -.Inf, .NaN, !!float +.INF]\n", false},
  };
}

// gtest finds this by argument-dependent lookup in the same anonymous namespace, so failures print
// the case name and not the struct's raw bytes.
void PrintTo(const TreeRoundTrip& trip, std::ostream* out) { *out << trip.name; }

class DocumentTreeRoundTrip : public ::testing::TestWithParam<TreeRoundTrip> {};

TEST_P(DocumentTreeRoundTrip, WrittenYamlReadsBackTheSameForBothYamlVersions) {
  const std::string& input = GetParam().text;
  // The error's kind is printed as its enum value, next to the reader's message.
  auto read = tree::ReadDocument(input);
  ASSERT_TRUE(read) << static_cast<int>(read.error().kind) << " " << read.error().problem;
  auto yaml = tree::WriteYaml(*read->root, kTreeNoLimit);
  ASSERT_TRUE(yaml);
  // The written YAML must end in a newline.
  ASSERT_TRUE(yaml->ends_with('\n'));
  auto again = tree::ReadDocument(*yaml);
  // On failure this prints the written YAML with the reader's problem and position, so the cause
  // can be found in the output itself.
  ASSERT_TRUE(again) << *yaml << "\n" << again.error().problem << " at " << again.error().line << ":" << again.error().column;
  EXPECT_EQ(TreeDifference(*read->root, *again->root), "") << *yaml;

  // The same text by libyaml's own parser: every string written plain is one a YAML 1.1 reader
  // takes for a string too.
  const auto raw = RawYamlScalars(*yaml);
  // Any libyaml parse error fails the test here, before the scalars are compared.
  ASSERT_TRUE(raw) << *yaml;
  std::vector<std::pair<std::string_view, bool>> expected;
  TreeScalarsInOrder(*read->root, expected);
  // Equal counts let index i pair each libyaml scalar with the tree's key or value in the same
  // place.
  ASSERT_EQ(raw->size(), expected.size()) << *yaml;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Non-strings, and scalars that are quoted, block or tagged, are skipped, because their style
    // or tag already fixes how any reader types them.
    if (!expected[i].second || !(*raw)[i].plain) continue;
    // Plain scalars have no escapes, so their bytes must equal the tree's string exactly.
    EXPECT_EQ((*raw)[i].value, expected[i].first);
    EXPECT_FALSE(Yaml11Implicit((*raw)[i].value)) << "written plain: " << (*raw)[i].value;
  }
}

TEST_P(DocumentTreeRoundTrip, WrittenJsonReadsBackTheSame) {
  const std::string& input = GetParam().text;
  auto read = tree::ReadDocument(input);
  ASSERT_TRUE(read);
  auto json = tree::WriteJson(*read->root, kTreeNoLimit);
  // Infinity and NaN have no JSON form, so the writer must refuse them with NotRepresentable and
  // not write something else.
  if (!GetParam().jsonable) {
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().kind, WriteFailure::Kind::NotRepresentable);
    return;
  }
  ASSERT_TRUE(json) << json.error().value;
  // nlohmann's accept is a strict JSON check that does not go through ReadDocument. ReadDocument
  // falls back to YAML for anything that is not strict JSON.
  EXPECT_TRUE(nlohmann::ordered_json::accept(*json)) << *json;
  auto again = tree::ReadDocument(*json);
  ASSERT_TRUE(again);
  // The format check shows the text was taken as JSON and not accepted by that YAML fallback.
  EXPECT_EQ(again->format, tree::TreeFormat::Json);
  EXPECT_EQ(TreeDifference(*read->root, *again->root), "") << *json;
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentTreeRoundTrip, ::testing::ValuesIn(TreeRoundTrips()),
                         [](const ::testing::TestParamInfo<TreeRoundTrip>& trip) { return trip.param.name; });

// ---- Reading ------------------------------------------------------------------------------------

TEST(DocumentTreeRead, TypesYamlScalarsByTheCoreSchemaAndKeepsTheirText) {
  // Each value is read after "a: " as a mapping value. Only the listed forms of true, false and
  // null are typed, so "on", "yes" and "tRue" stay strings. A standard tag decides the kind only
  // when the text fits it: `!!int 1.5` stays a String. A custom tag leaves a plain scalar to the
  // schema, and a non-specific `!` makes it a String.
  struct Case {
    const char* value;  // after `a: `
    NodeKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"on", NodeKind::String, "on"},         {"yes", NodeKind::String, "yes"},
      {"No", NodeKind::String, "No"},         {"tRue", NodeKind::String, "tRue"},
      {"True", NodeKind::Boolean, "True"},    {"FALSE", NodeKind::Boolean, "FALSE"},
      {"NULL", NodeKind::Null, "NULL"},       {"~", NodeKind::Null, "~"},
      {"", NodeKind::Null, ""},               {"nULL", NodeKind::String, "nULL"},
      {"0x1F", NodeKind::Integer, "0x1F"},    {"0o17", NodeKind::Integer, "0o17"},
      {"+12", NodeKind::Integer, "+12"},      {"012", NodeKind::Integer, "012"},
      {"-0x1F", NodeKind::String, "-0x1F"},   {"0o8", NodeKind::String, "0o8"},
      {"0b101", NodeKind::String, "0b101"},   {"1_000", NodeKind::String, "1_000"},
      {"12:30", NodeKind::String, "12:30"},   {"2001-12-14", NodeKind::String, "2001-12-14"},
      {"1e400", NodeKind::Float, "1e400"},    {"5.", NodeKind::Float, "5."},
      {".5", NodeKind::Float, ".5"},          {"1e", NodeKind::String, "1e"},
      {".", NodeKind::String, "."},           {".inf", NodeKind::Float, ".inf"},
      {"-.Inf", NodeKind::Float, "-.Inf"},    {".NaN", NodeKind::Float, ".NaN"},
      {"-.nan", NodeKind::String, "-.nan"},   {"'12'", NodeKind::String, "12"},
      {"\"true\"", NodeKind::String, "true"}, {"|\n  12\n", NodeKind::String, "12\n"},
      {"!!str 12", NodeKind::String, "12"},   {"!!int '0x1F'", NodeKind::Integer, "0x1F"},
      {"!!int 1.5", NodeKind::String, "1.5"}, {"!!float 1", NodeKind::Float, "1"},
      {"!!bool True", NodeKind::Boolean, "True"}, {"!!null ''", NodeKind::Null, ""},
      {"!custom 12", NodeKind::Integer, "12"}, {"!custom '12'", NodeKind::String, "12"},
      {"! 12", NodeKind::String, "12"},       {"!!binary aGk=", NodeKind::String, "aGk="},
      {"\"\\_\\N\\L\\P\"", NodeKind::String, "\u00a0\u0085\u2028\u2029"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("a: ") + c.value;
    auto read = tree::ReadDocument(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->format, tree::TreeFormat::Yaml);
    const tree::Node* value = read->root->Find("a");
    ASSERT_NE(value, nullptr) << text;
    EXPECT_EQ(value->kind, c.kind) << text;
    EXPECT_EQ(value->Text(), c.text) << text;
    EXPECT_EQ(value->origin, tree::TreeFormat::Yaml) << text;
  }
}

TEST(DocumentTreeRead, JsonKeepsRepeatedKeysAndNumbersAsWritten) {
  // The text starts with a UTF-8 byte order mark and is still taken as JSON.
  const std::string text = "\xEF\xBB\xBF{\"n\": [1.0, 1E5, -0, 12, -1e400], \"a\": 1, \"b\": \"x\\ny\", \"a\": 2}";
  auto read = tree::ReadDocument(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->format, tree::TreeFormat::Json);
  EXPECT_EQ(TreeSketch(*read->root), "{n: [1.0, 1E5, -0, 12, -1e400], a: 1, b: \"x\ny\", a: 2}");
  // With a key repeated, Find returns the later entry, while the sketch above shows both in order.
  EXPECT_EQ(read->root->Find("a")->Text(), "2");
  const auto numbers = read->root->Find("n")->Items();
  // A number with a fraction or exponent is a Float and "-0" an Integer, whatever the value.
  EXPECT_EQ(numbers[0]->kind, NodeKind::Float);
  EXPECT_EQ(numbers[1]->kind, NodeKind::Float);
  EXPECT_EQ(numbers[2]->kind, NodeKind::Integer);
  EXPECT_EQ(numbers[2]->origin, tree::TreeFormat::Json);
}

TEST(DocumentTreeRead, TextThatIsNotStrictJsonIsReadAsYaml) {
  // Each is YAML's flow syntax, not JSON.
  for (const char* text : {"{\"a\": 1,}", "{a: 1}", "[1, 2] # c", "{\"a\": 0x1F}", "'x'", "[.5]"}) {
    auto read = tree::ReadDocument(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->format, tree::TreeFormat::Yaml) << text;
  }
}

TEST(DocumentTreeRead, MergeKeysBringEntriesThatTheMappingDoesNotWrite) {
  struct Case {
    const char* text;
    const char* merged;  // the sketch of `m`
  };
  // Each sketch shows the resolved order: merged entries go where `<<` stood, except keys the
  // mapping sets itself.
  const Case cases[] = {
      // Explicit keys win wherever they stand; merged entries take the place of `<<`.
      {"base: &b {a: 1, b: 2}\nm:\n  c: 0\n  <<: *b\n  b: 3\n", "{c: 0, a: 1, b: 3}"},
      {"base: &b {a: 1, b: 2}\nm: {b: 9, <<: *b}\n", "{b: 9, a: 1}"},
      // Of several mappings, the earlier wins.
      {"x: &x {a: 1, b: 1}\ny: &y {b: 2, c: 2}\nm:\n  <<: [*x, *y]\n", "{a: 1, b: 1, c: 2}"},
      {"m: {<<: {a: 1}, b: 2}\n", "{a: 1, b: 2}"},
      // Quoted, `<<` is an ordinary key.
      {"base: &b {a: 1}\nm: {'<<': *b}\n", "{<<: {a: 1}}"},
      {"m: {\"<<\": 1}\n", "{<<: 1}"},
  };
  for (const Case& c : cases) {
    auto read = tree::ReadDocument(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(TreeSketch(*read->root->Find("m")), c.merged) << c.text;
  }
}

TEST(DocumentTreeRead, AnAliasIsTheNodeItsAnchorNames) {
  // `&x` anchors a mapping, `&y` a plain scalar and `&z` a key. `m` merges from the mapping named
  // by `&x`.
  auto read = tree::ReadDocument("a: &x {k: [1]}\nb: *x\nc: &y plain\nd: [*y]\n&z key: 1\ne: *z\nm: {<<: *x}\n");
  ASSERT_TRUE(read);
  const tree::Node* a = read->root->Find("a");
  // An alias gives the very node of its anchor, not a copy, and that node is flagged `shared`.
  EXPECT_EQ(read->root->Find("b"), a);
  EXPECT_TRUE(a->shared);
  EXPECT_EQ(read->root->Find("d")->Items()[0], read->root->Find("c"));
  // The sequence that holds an alias is not itself shared.
  EXPECT_FALSE(read->root->Find("d")->shared);
  // An anchor on a key names the key's text, so `*z` reads as the string "key".
  EXPECT_EQ(TreeSketch(*read->root->Find("e")), "\"key\"");
  // A merged entry's value stands in both mappings.
  EXPECT_EQ(read->root->Find("m")->Find("k"), a->Find("k"));
  EXPECT_TRUE(a->Find("k")->shared);
}

TEST(DocumentTreeRead, RefusesWhatIsNoTree) {
  struct Case {
    const char* name;
    std::string text;
    ReadFailure::Kind kind;
    // The byte offset of the first bad UTF-8 byte. It is checked only for InvalidUtf8 cases.
    std::size_t offset = 0;  // InvalidUtf8
    // Lowered to 3 for the depth cases. 400 leaves every other case far from the limit.
    int maxDepth = 400;
  };
  // Ten levels, each a list of ten aliases of the one below. l0 holds 10 scalars, l1 holds 100,
  // and l10 would expand to 10^11, while the text stays a few hundred bytes.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 10; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + previous;
    for (int i = 1; i < 10; ++i) laughs += ", " + previous;
    laughs += "]\n";
  }
  // The UTF-8 offsets point at the lead byte of the bad sequence: 3 in "a: \xC3(", and 16 or 17
  // after runs of ASCII. Four nested lists or mappings exceed the depth limit of 3 even when the
  // innermost is empty. An alias inside its own anchor, or one with no anchor, gives NotTree. So
  // do a collection as a key, a merge of a scalar, and a surrogate escape without its pair. Text
  // with no document at all is a Syntax error.
  const Case cases[] = {
      {"BadContinuation", "a: \xC3(", ReadFailure::Kind::InvalidUtf8, 3},
      {"Overlong", "\xC0\x80", ReadFailure::Kind::InvalidUtf8, 0},
      {"OverlongThreeBytes", "ab\xE0\x80\xAF", ReadFailure::Kind::InvalidUtf8, 2},
      {"Surrogate", "ab\xED\xA0\x80", ReadFailure::Kind::InvalidUtf8, 2},
      {"BeyondUnicode", "\xF4\x90\x80\x80", ReadFailure::Kind::InvalidUtf8, 0},
      {"CutShort", "abc\xE2\x82", ReadFailure::Kind::InvalidUtf8, 3},
      {"AfterAsciiRun", std::string(17, 'a') + "\xFF", ReadFailure::Kind::InvalidUtf8, 17},
      {"StartOfAsciiRun", std::string(16, 'a') + "\xFF" + std::string(16, 'b'), ReadFailure::Kind::InvalidUtf8, 16},
      {"ControlInsideString", "[\"abcdefgh\x1F" + std::string(16, 'b') + "\"]", ReadFailure::Kind::Syntax},
      {"JsonTooDeep", "[[[[1]]]]", ReadFailure::Kind::TooDeep, 0, 3},
      {"JsonEmptyTooDeep", "[[[[]]]]", ReadFailure::Kind::TooDeep, 0, 3},
      {"YamlTooDeep", "a:\n b:\n  c:\n   d: 1\n", ReadFailure::Kind::TooDeep, 0, 3},
      {"AliasesExpandTooFar", laughs, ReadFailure::Kind::TooLarge},
      {"RecursiveAlias", "a: &x [1, *x]\n", ReadFailure::Kind::NotTree},
      {"UnknownAlias", "a: *nope\n", ReadFailure::Kind::NotTree},
      {"MappingAsKey", "? {a: 1}\n: b\n", ReadFailure::Kind::NotTree},
      {"ListAsKey", "? [a]\n: b\n", ReadFailure::Kind::NotTree},
      {"AliasOfListAsKey", "a: &x [1]\n? *x\n: b\n", ReadFailure::Kind::NotTree},
      {"MergeOfScalar", "m: {<<: 1}\n", ReadFailure::Kind::NotTree},
      {"LoneSurrogateEscape", "{\"a\": \"\\ud800\"}", ReadFailure::Kind::NotTree},
      {"LoneLowSurrogateEscape", "[\"\\udc00x\"]", ReadFailure::Kind::NotTree},
      {"HighSurrogateThenOther", "[\"\\ud800\\u0041\"]", ReadFailure::Kind::NotTree},
      {"Empty", "", ReadFailure::Kind::Syntax},
      {"CommentOnly", "# nothing\n", ReadFailure::Kind::Syntax},
  };
  for (const Case& c : cases) {
    tree::ReadLimits limits;
    limits.maxDepth = c.maxDepth;
    auto read = tree::ReadDocument(c.text, limits);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name << ": " << read.error().problem;
    if (c.kind == ReadFailure::Kind::InvalidUtf8) {
      EXPECT_EQ(read.error().offset, c.offset) << c.name;
    }
  }
}

// Only mappings and lists count toward the depth, and an empty one counts as well. "[[[1]]]" has
// depth 3. "a: b: c: []" has depth 4: the root, a's mapping, b's mapping and the list.
TEST(DocumentTreeRead, DepthLimitCountsMappingsAndLists) {
  tree::ReadLimits limits;
  limits.maxDepth = 3;
  EXPECT_TRUE(tree::ReadDocument("[[[1]]]", limits));
  EXPECT_FALSE(tree::ReadDocument("a:\n b:\n  c: [] \n", limits));
  EXPECT_TRUE(tree::ReadDocument("a:\n b: [1]\n", limits));
}

TEST(DocumentTreeRead, SyntaxErrorsNameLineColumnAndProblem) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
    const char* problem;
  };
  // The line and column are the reader's, for the YAML errors shown. The last case passes because
  // a broken later document is never read.
  const Case cases[] = {
      {"a: 1\nkey: value\n  bad: indent\n", 3, 6, "mapping values are not allowed in this context"},
      {"a: [1, 2\nb: 3\n", 2, 2, "did not find expected ',' or ']' while parsing a flow sequence"},
      {"a: 1\nb: \x7F\n", 2, 4, "control characters are not allowed"},
      {"a: 1\n---\nb: 2\n---\n]\n", 0, 0, nullptr},  // only the first document is read
  };
  for (const Case& c : cases) {
    auto read = tree::ReadDocument(c.text);
    if (c.problem == nullptr) {
      EXPECT_TRUE(read) << c.text;
      continue;
    }
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind, ReadFailure::Kind::Syntax) << c.text;
    EXPECT_EQ(read.error().line, c.line) << c.text;
    EXPECT_EQ(read.error().column, c.column) << c.text;
    EXPECT_EQ(read.error().problem, c.problem) << c.text;
  }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(DocumentTreeWrite, YamlNumbersBecomeJsonsFormOfTheExactSameValue) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  // Hex and octal become decimal, even past 64 and 128 bits, as 0x10000000000000000 gives
  // 18446744073709551616. A plus sign and leading zeros are dropped, and a bare leading or
  // trailing dot gets a zero. The digits, exponent and trailing zeros are otherwise kept as
  // written, as in "+0.50" giving "0.50".
  const Case cases[] = {
      {"0x1F", "31"},
      {"0o17", "15"},
      {"+12", "12"},
      {"012", "12"},
      {"-007", "-7"},
      {"-0", "-0"},
      {".5", "0.5"},
      {"-.5e3", "-0.5e3"},
      {"5.", "5.0"},
      {"5.e3", "5.0e3"},
      {"+0.50", "0.50"},
      {"00.5E+07", "0.5E+07"},
      {"0x0000000000000000001F", "31"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"0x10000000000000000", "18446744073709551616"},
      {"0x33b2e3c9fd0803ce8000000", "1000000000000000000000000000"},
      {"0o2000000000000000000000", "18446744073709551616"},
      {"0x10000000000000000000000000000000000000000", "1461501637330902918203684832716283019655932542976"},
      {"1e400", "1e400"},
      {"123456789012345678901234", "123456789012345678901234"},
      {"!!float 7", "7"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("v: ") + c.yaml;
    auto read = tree::ReadDocument(text);
    ASSERT_TRUE(read) << c.yaml;
    auto json = tree::WriteJson(*read->root, kTreeNoLimit);
    ASSERT_TRUE(json) << c.yaml;
    // The expected text shows the JSON layout: two-space indent, one entry per line and a closing
    // newline.
    EXPECT_EQ(*json, std::string("{\n  \"v\": ") + c.json + "\n}\n") << c.yaml;
  }
  // Infinity and NaN are refused, and the error carries the scalar's text as it was read.
  for (const char* value : {".inf", "-.Inf", "+.INF", ".NaN", ".nan"}) {
    auto read = tree::ReadDocument(std::string("- ") + value);
    ASSERT_TRUE(read) << value;
    auto json = tree::WriteJson(*read->root, kTreeNoLimit);
    ASSERT_FALSE(json) << value;
    EXPECT_EQ(json.error().kind, WriteFailure::Kind::NotRepresentable);
    EXPECT_EQ(json.error().value, value);
  }
}

TEST(DocumentTreeWrite, LayoutOfBothFormats) {
  // "3.0.0" must be quoted in the YAML because a YAML 1.1 reader takes it for a float. "Pets: a
  // store" needs quotes for its ": ", and the key "on" for being a YAML 1.1 boolean. The number
  // 1.0 keeps its text.
  const std::string text =
      "{\"openapi\": \"3.0.0\", \"info\": {\"title\": \"Pets: a store\", \"version\": 1.0},\n"
      " \"paths\": {\"/pets\": {\"get\": {\"parameters\": [{\"name\": \"id\", \"in\": \"path\"}, [1, []]],\n"
      " \"tags\": [], \"x\": {}, \"on\": null, \"ok\": true}}}}";
  auto read = tree::ReadDocument(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(tree::WriteYaml(*read->root, kTreeNoLimit).value(),
            "openapi: \"3.0.0\"\n"
            "info:\n"
            "  title: \"Pets: a store\"\n"
            "  version: 1.0\n"
            "paths:\n"
            "  /pets:\n"
            "    get:\n"
            "      parameters:\n"
            "        - name: id\n"
            "          in: path\n"
            "        - - 1\n"
            "          - []\n"
            "      tags: []\n"
            "      x: {}\n"
            "      \"on\": null\n"
            "      ok: true\n");
  EXPECT_EQ(tree::WriteJson(*read->root->Find("info"), kTreeNoLimit).value(),
            "{\n  \"title\": \"Pets: a store\",\n  \"version\": 1.0\n}\n");
  EXPECT_EQ(tree::WriteJson(*read->root->Find("paths")->Find("/pets")->Find("get")->Find("parameters"), kTreeNoLimit)
                .value(),
            "[\n  {\n    \"name\": \"id\",\n    \"in\": \"path\"\n  },\n  [\n    1,\n    []\n  ]\n]\n");
}

TEST(DocumentTreeWrite, StopsAtTheByteLimit) {
  // A few lines that aliases repeat a million times: a small text, a large tree.
  std::string text = "l0: &l0 [abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh]\n";
  for (int level = 1; level <= 5; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + previous;
    for (int i = 1; i < 10; ++i) text += ", " + previous;
    text += "]\n";
  }
  auto read = tree::ReadDocument(text);
  ASSERT_TRUE(read);
  // Both writers sit in one initializer list of function pointers, which needs them to share one
  // signature.
  for (auto* write : {&tree::WriteJson, &tree::WriteYaml}) {
    auto written = write(*read->root, 1 << 20, 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, WriteFailure::Kind::TooLarge);

    // The limit is the output's size to the byte.
    const tree::Node& small = *read->root->Find("l1");
    // The exact size of l1 written with no limit is the smallest limit that passes. One byte less
    // must fail.
    const std::size_t size = write(small, kTreeNoLimit, 0).value().size();
    EXPECT_TRUE(write(small, size, 0));
    EXPECT_FALSE(write(small, size - 1, 0));
  }
}

TEST(DocumentTreeWrite, RefusesANumberWhoseTextNoReaderTakesForOne) {
  // Arena nodes are built directly and not read from text, so a number whose text is no number at
  // all can exist here.
  tree::Arena arena;
  for (const tree::TreeFormat origin : {tree::TreeFormat::Json, tree::TreeFormat::Yaml}) {
    const tree::Node* bad = arena.Scalar(NodeKind::Integer, origin, "12abc");
    for (auto* write : {&tree::WriteJson, &tree::WriteYaml}) {
      auto written = write(*bad, kTreeNoLimit, 0);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, WriteFailure::Kind::NotRepresentable);
      EXPECT_EQ(written.error().value, "12abc");
    }
  }
  // JSON's grammar is narrower than YAML's.
  for (const char* text : {"+1", "01", ".5", "5.", "0x1F"}) {
    EXPECT_FALSE(tree::WriteJson(*arena.Scalar(NodeKind::Float, tree::TreeFormat::Json, text), kTreeNoLimit)) << text;
  }
}

TEST(DocumentTreeArena, KeepsEveryTextAcrossBlocksAndLargeRequests) {
  tree::Arena arena;
  std::vector<const tree::Node*> nodes;
  std::vector<std::string> texts;
  // Allocation spreads over many blocks. The texts at i = 7, 5007, 10007 and 15007 are 3 MiB each,
  // larger than a block.
  for (int i = 0; i < 20000; ++i) {
    // Mostly small texts, now and then one larger than a block.
    texts.push_back(i % 5000 == 7 ? std::string(3u << 20, static_cast<char>('a' + i % 26)) : std::to_string(i) + "x");
    nodes.push_back(arena.String(texts.back()));
  }
  std::vector<tree::Entry> entries;
  // The keys alternate between "even" and "odd". Find must return the last entry for each: index
  // 19999 for "odd" and 19998 for "even".
  for (std::size_t i = 0; i < nodes.size(); ++i) entries.push_back({i % 2 == 0 ? "even" : "odd", nodes[i]});
  const tree::Node* mapping = arena.Mapping(entries);
  const tree::Node* list = arena.Sequence(nodes);
  // Checked only after all 20000 allocations, so earlier texts and node pointers must stay valid
  // as the arena grows.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i]->Text(), texts[i]);
    ASSERT_EQ(list->Items()[i], nodes[i]);
  }
  EXPECT_EQ(mapping->Find("odd"), nodes.back());
  EXPECT_EQ(mapping->Find("even"), nodes[nodes.size() - 2]);
  EXPECT_EQ(mapping->Find("none"), nullptr);
  // An empty entry list still gives a valid mapping with no entries.
  EXPECT_TRUE(arena.Mapping({})->Entries().empty());
}

}  // namespace
