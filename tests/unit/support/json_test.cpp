#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace json = support::json;

// A nested record: the binding tests show that a partial object updates only the keys it contains,
// so age stays 40 when only "NAME" is sent.
struct Owner {
  std::string name;
  int age = 0;
};

// Element type of Record::tags. A mismatch inside an element is reported as "Tag.tags.key".
struct Tag {
  std::string key;
};

// Two members whose keys differ only in case, used to test exact against case-insensitive key
// matching.
struct Twin {
  std::string upper, lower;
};

struct Record {
  std::string id;
  int count = 0;
  std::int64_t size = 0;
  std::uint64_t total = 0;
  double ratio = 0;
  bool ready = false;
  Owner owner;
  std::vector<Tag> tags;
  std::vector<std::string> names;
  // Optional, so Encode can tell an unset list, written as null, from an empty one, written as [].
  std::optional<std::vector<std::string>> flags;
  std::map<std::string, int> limits;
  // Takes any JSON value as a tree. The depth and memory tests both go through it.
  nlohmann::json extra;
  // Bound with kOmitEmpty: the first Encode output has no "note" key because the string is empty.
  std::string note;
};

}  // namespace

// The name is the type named in mismatch messages. A message names the innermost record's binding,
// followed by the dotted path from the top, as in "Owner.owner.age".
template <>
struct support::json::Binding<Owner> {
  static constexpr std::string_view name = "Owner";
  static constexpr auto fields = std::tuple{json::Field{"name", &Owner::name}, json::Field{"age", &Owner::age}};
};
template <>
struct support::json::Binding<Tag> {
  static constexpr std::string_view name = "Tag";
  static constexpr auto fields = std::tuple{json::Field{"key", &Tag::key}};
};
template <>
struct support::json::Binding<Twin> {
  static constexpr std::string_view name = "Twin";
  // "Name" comes first, so a key matching neither field exactly goes to upper, the first field
  // that matches ignoring case.
  static constexpr auto fields = std::tuple{json::Field{"Name", &Twin::upper}, json::Field{"name", &Twin::lower}};
};
template <>
struct support::json::Binding<Record> {
  static constexpr std::string_view name = "Record";
  // This tuple's order is the order Encode writes keys in.
  static constexpr auto fields = std::tuple{
      json::Field{"id", &Record::id},         json::Field{"count", &Record::count},
      json::Field{"size", &Record::size},     json::Field{"total", &Record::total},
      json::Field{"ratio", &Record::ratio},   json::Field{"ready", &Record::ready},
      json::Field{"owner", &Record::owner},   json::Field{"tags", &Record::tags},
      json::Field{"names", &Record::names},   json::Field{"flags", &Record::flags},
      json::Field{"limits", &Record::limits}, json::Field{"extra", &Record::extra},
      json::Field{"note", &Record::note, json::kOmitEmpty}};
};

namespace {

TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string in;
    bool html;
    const char* want;
  } cases[] = {
      {"plain", true, R"("plain")"},
      {"a\"b\\c/", true, R"("a\"b\\c/")"},
      {"\n\r\t\b\f\x01\x1f", true, R"("\n\r\t\u0008\u000c\u0001\u001f")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"\u2028\u2029é日本😀", false, "\"\\u2028\\u2029é日本😀\""},
      {"a\xff" "b\xc3", true, R"("a\ufffdb\ufffd")"},
      {"\xe2\x82", true, R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", true, R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json::Quote(c.in, c.html), c.want) << c.in;
}

// Plain notation runs up to 1e20; 1e21 switches to an exponent. At the small end, 1e-6 stays plain
// and 1e-7 does not. Exponents carry no padding zeros, and NaN is written as null.
TEST(JsonWriter, Doubles) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {3.0, "3"},           {0.1, "0.1"},          {-2.5, "-2.5"},       {0, "0"},
      {1e20, "100000000000000000000"},            {1e21, "1e+21"},      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},   {1e-7, "1e-7"},        {1.25e-10, "1.25e-10"},
      {123456789.125, "123456789.125"},           {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.Double(c.in);
    EXPECT_EQ(w.str(), c.want) << c.in;
  }
}

// build is run against both writers, so the only difference between the outputs is layout.
TEST(JsonWriter, CompactAndIndented) {
  const auto build = [](json::Writer& w) {
    w.BeginObject();
    w.Key("a");
    w.Int(-1);
    w.Key("b");
    w.BeginArray();
    w.Bool(true);
    w.Null();
    w.Uint(18446744073709551615ull);
    w.EndArray();
    w.Key("e");
    w.BeginObject();
    w.EndObject();
    w.Key("f");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
  };
  json::Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":-1,"b":[true,null,18446744073709551615],"e":{},"f":[]})");
  // Indented output uses two spaces per level and ": " after keys, while empty containers stay
  // "{}" and "[]" on one line.
  json::Writer indented({.indent = true});
  build(indented);
  EXPECT_EQ(indented.str(),
            "{\n  \"a\": -1,\n  \"b\": [\n    true,\n    null,\n    18446744073709551615\n  ],\n"
            "  \"e\": {},\n  \"f\": []\n}");

  json::Writer dom;
  dom.Json(nlohmann::json::parse(R"({"z":1,"B":[2.5,"x<"],"a":{"n":null}})"));
  EXPECT_EQ(dom.str(), R"({"B":[2.5,"x\u003c"],"a":{"n":null},"z":1})");
}

TEST(JsonParse, DocumentsAndErrors) {
  auto ok = json::Parse(" {\"a\": [1, -2, 3.5, 18446744073709551615, \"\\u00e9\\ud83d\\ude00\\ud800\"]} \n");
  ASSERT_TRUE(ok) << ok.error().message;
  const auto& a = (*ok)["a"];
  EXPECT_TRUE(a[0].is_number_integer());
  EXPECT_EQ(a[1].get<std::int64_t>(), -2);
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_EQ(a[4].get<std::string>(), "é😀\xef\xbf\xbd");
  EXPECT_EQ(json::Parse("\"a\xff\"")->get<std::string>(), "a\xef\xbf\xbd");

  // Text cut off anywhere gives "unexpected end of JSON input". In "01" the leading zero is a
  // complete number, so the '1' is reported as coming after the top-level value.
  const struct {
    const char* in;
    const char* want;
  } bad[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xc3", "invalid character 'Ã' looking for beginning of value"},
  };
  for (const auto& c : bad) {
    auto r = json::Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.want) << c.in;
  }
}

// The one reader of "\u" escapes, shared by the JSON parser and the catalogue reader: where it
// stops, what it appends, and where a failure points.
TEST(JsonUnicodeEscape, PairsLoneHalvesAndFailurePositions) {
  const struct {
    const char* text;  // from the first hexadecimal digit on
    const char* appended;
    std::size_t end;  // `at` after success, or the failure's position
    bool ok;
  } cases[] = {
      {"00e9x", "\xC3\xA9", 4, true},
      {"0041", "A", 4, true},
      {"d83d\\ude00!", "\xF0\x9F\x98\x80", 10, true},
      {"D83D\\uDE00", "\xF0\x9F\x98\x80", 10, true},
      {"d800\\u0041", "\xEF\xBF\xBD", 4, true},  // the escape after a lone high half stands alone
      {"d800\\n", "\xEF\xBF\xBD", 4, true},
      {"d800", "\xEF\xBF\xBD", 4, true},
      {"dc00\\u0041", "\xEF\xBF\xBD", 4, true},  // a low half first is lone
      {"12g4", "", 2, false},
      {"12", "", 2, false},                   // the text ends: the failure is at its size
      {"d83d\\uzz00", "", 6, false},         // a broken low half fails the pair
      {"d83d\\ude0", "", 9, false},
  };
  // On failure, out must still be just "<": nothing is appended unless the whole escape reads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "<";
    std::size_t at = 0;
    const auto appended = json::AppendUnicodeEscape(c.text, at, out);
    ASSERT_EQ(appended.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, std::string("<") + c.appended);
      EXPECT_EQ(at, c.end);
    } else {
      EXPECT_EQ(appended.error(), c.end);
      EXPECT_EQ(out, "<");
    }
  }
}

// A number no double can hold keeps its order of magnitude: an infinity when too large, zero
// when too small, whichever way it is written.
TEST(JsonParse, NumbersBeyondADoubleKeepTheirMagnitude) {
  // Every case must parse as a float: even "1" followed by 400 zeros, which has no exponent,
  // becomes infinity rather than an error or an integer.
  const std::string zeros(400, '0');
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string in;
    double want;
  } cases[] = {
      {"1e400", kInf},
      {"-1E+400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + zeros + "1", 0.0},          // tiny without an exponent
      {"-0." + zeros + "1", -0.0},
      {"1" + zeros + "e-10", kInf},       // huge with a negative exponent
      {"0." + zeros + "1e800", kInf},     // tiny digits, huge exponent
      {"1" + zeros, kInf},                // too long for any integer
      {"1" + zeros + "." + zeros + "1", kInf},
  };
  for (const auto& c : cases) {
    const auto r = json::Parse(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    ASSERT_TRUE(r->is_number_float()) << c.in;
    EXPECT_EQ(r->get<double>(), c.want) << c.in;
    // The separate signbit check is needed because -0.0 == 0.0, so EXPECT_EQ alone cannot tell the
    // signed zeros apart.
    EXPECT_EQ(std::signbit(r->get<double>()), std::signbit(c.want)) << c.in;
  }
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
  EXPECT_TRUE(json::Parse(std::string(5000, '[') + std::string(5000, ']')));
  // the deepest accepted document can be written back and bound to a DOM member
  const std::string deepest = "{\"extra\":" + std::string(9999, '[') + std::string(9999, ']') + "}";
  json::Writer w;
  w.Json(json::Parse(deepest).value());
  EXPECT_EQ(w.str(), deepest);
  Record r;
  EXPECT_TRUE(json::DecodeInto(deepest, r));
  // substr(9, 19998) drops the 9 characters of {"extra": and keeps the 9999 opening and 9999
  // closing brackets.
  EXPECT_EQ(json::Encode(r.extra), deepest.substr(9, 19998));

  // This text is never closed, yet it fails with the depth message rather than end of input, so
  // the depth limit is hit before the text runs out.
  auto deep = json::Parse(std::string(200000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "exceeded max depth");
}

// Known prior values (count 5, id "old", owner age 40, names {"n"}, note "kept") let the binding
// tests tell what a decode kept from what it wrote.
Record Filled() {
  Record r;
  r.id = "old";
  r.count = 5;
  r.owner = {"ann", 40};
  r.tags = {{"x"}, {"y"}};
  r.names = {"n"};
  r.flags = std::vector<std::string>{"f"};
  r.limits = {{"keep", 1}, {"cpu", 2}};
  r.note = "kept";
  return r;
}

// Keys match ignoring case ("ID", "Count", "TOTAL", "NAME"), unknown keys are skipped, and the
// integer 2 is accepted for a double. -9000000000 needs the int64 member.
TEST(JsonBinding, MatchingNullAbsentAndReplacement) {
  Record r = Filled();
  const auto status = json::DecodeInto(R"({
      "ID": "new", "Count": 7, "size": -9000000000, "TOTAL": 18446744073709551615, "ratio": 2,
      "ready": true, "owner": {"NAME": "bob"}, "tags": [{"key": "z"}], "names": null,
      "flags": [], "limits": {"cpu": 4, "mem": 8}, "extra": {"k": [1, null]}, "unknown": {"deep": [1]}})",
                                   r);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(r.id, "new");
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(r.size, -9000000000);
  EXPECT_EQ(r.total, 18446744073709551615ull);
  EXPECT_EQ(r.ratio, 2.0);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.owner.name, "bob");
  EXPECT_EQ(r.owner.age, 40);  // absent: kept
  ASSERT_EQ(r.tags.size(), 1u);  // a list present replaces the old one
  EXPECT_EQ(r.tags[0].key, "z");
  EXPECT_EQ(r.names, std::vector<std::string>{"n"});  // null: kept
  ASSERT_TRUE(r.flags);
  EXPECT_TRUE(r.flags->empty());
  // Maps merge instead of being replaced: "keep" stays, "cpu" is overwritten, and "mem" is added.
  EXPECT_EQ(r.limits, (std::map<std::string, int>{{"keep", 1}, {"cpu", 4}, {"mem", 8}}));
  EXPECT_EQ(r.extra, nlohmann::json::parse(R"({"k":[1,null]})"));
  EXPECT_EQ(r.note, "kept");
}

// The second decode reuses t: lower keeps "exact" because "NAME" matched upper only.
TEST(JsonBinding, ExactKeyBeatsCaseInsensitiveOne) {
  Twin t;
  ASSERT_TRUE(json::DecodeInto(R"({"name": "exact"})", t));
  EXPECT_EQ(t.lower, "exact");
  EXPECT_EQ(t.upper, "");
  ASSERT_TRUE(json::DecodeInto(R"({"NAME": "loose"})", t));
  EXPECT_EQ(t.upper, "loose");  // the first field equal ignoring case
  EXPECT_EQ(t.lower, "exact");
}

TEST(JsonBinding, MismatchesLeaveFieldsAndReportTheFirst) {
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"count": "7"})", "json: cannot unmarshal string into field Record.count of type int"},
      {R"({"count": 2.5})", "json: cannot unmarshal number 2.5 into field Record.count of type int"},
      {R"({"count": 3000000000})", "json: cannot unmarshal number 3000000000 into field Record.count of type int"},
      {R"({"total": -1})", "json: cannot unmarshal number -1 into field Record.total of type uint64"},
      {R"({"id": 1})", "json: cannot unmarshal number into field Record.id of type string"},
      {R"({"ready": "yes"})", "json: cannot unmarshal string into field Record.ready of type bool"},
      {R"({"ratio": true})", "json: cannot unmarshal bool into field Record.ratio of type float64"},
      {R"({"names": "a"})", "json: cannot unmarshal string into field Record.names of type []string"},
      {R"({"limits": []})", "json: cannot unmarshal array into field Record.limits of type map[string]int"},
      {R"({"owner": [1]})", "json: cannot unmarshal array into field Record.owner of type Owner"},
      {R"({"owner": {"age": "x"}})", "json: cannot unmarshal string into field Owner.owner.age of type int"},
      {R"({"tags": [{"key": 1}]})", "json: cannot unmarshal number into field Tag.tags.key of type string"},
  };
  for (const auto& c : cases) {
    Record r = Filled();
    const auto status = json::DecodeInto(c.body, r);
    ASSERT_FALSE(status) << c.body;
    EXPECT_EQ(status.error().message, c.want) << c.body;
    // A refused value never overwrites the member: count and id keep Filled's values.
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.id, "old");
  }

  // Decoding goes on after a mismatch, also inside nested records and lists; the first is reported.
  Record r = Filled();
  const auto status = json::DecodeInto(
      R"({"owner": {"age": "x", "name": "zed"}, "count": "y", "tags": [{"key": 2}, {"key": "b"}],
          "names": ["a", 3, "c"], "limits": {"a": "no", "b": 2}, "id": "after"})",
      r);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "json: cannot unmarshal string into field Owner.owner.age of type int");
  EXPECT_EQ(r.owner.name, "zed");
  EXPECT_EQ(r.owner.age, 40);
  EXPECT_EQ(r.count, 5);
  ASSERT_EQ(r.tags.size(), 2u);
  // The element whose key failed is a fresh one with an empty key, not the old "x".
  EXPECT_EQ(r.tags[0].key, "");
  EXPECT_EQ(r.tags[1].key, "b");
  // A refused list element keeps its place as a default "", so the list still has three entries. A
  // refused map value likewise becomes 0.
  EXPECT_EQ(r.names, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(r.limits.at("a"), 0);
  EXPECT_EQ(r.limits.at("b"), 2);
  EXPECT_EQ(r.id, "after");
}

// A syntax error stops the decode before any field is assigned, so id stays "old".
TEST(JsonBinding, MalformedBodyLeavesRecordUntouched) {
  Record r = Filled();
  const auto status = json::DecodeInto(R"({"id": "new", "count": )", r);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "unexpected end of JSON input");
  EXPECT_EQ(r.id, "old");

  const auto top = json::DecodeInto("[1]", r);
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message, "json: cannot unmarshal array into value of type Record");
  // A top-level null decodes without error.
  EXPECT_TRUE(json::DecodeInto("null", r));
}

// Each element repeated until the text passes `size` bytes, as a list under `key`.
std::string ListOf(const std::string& key, const std::string& element, std::size_t size) {
  // The list starts with one element and grows until body reaches size bytes, so it ends a little
  // over size once "]}" is added.
  std::string body = "{\"" + key + "\":[" + element;
  while (body.size() < size) body += "," + element;
  return body + "]}";
}

// The refused bodies are all about 400 KiB, so their limit is 8 times that, about 3.2 MiB. The 10
// KiB body's limit is the 2 MiB floor rather than 80 KiB, which its tree stays under.
TEST(JsonBinding, DecodingTakesAtMostEightTimesTheBodysSize) {
  // Small elements make large trees and records: "{}" a record of its own, "[]" a tree node.
  // Past 256 KiB a body may take 8 times its size; a smaller one 2 MiB.
  const struct {
    const char* what;
    std::string body;
    bool decodes;
  } cases[] = {
      {"empty records", ListOf("tags", "{}", 400 * 1024), false},
      {"empty lists in a tree", ListOf("extra", "[]", 400 * 1024), false},
      {"empty texts", ListOf("names", "\"\"", 400 * 1024), false},
      {"keys in a tree", ListOf("extra", R"({"a":1,"b":2,"c":3})", 400 * 1024), false},
      {"ordinary records", ListOf("tags", R"({"key": "a tag a little longer than its record"})", 400 * 1024),
       true},
      {"ordinary texts", ListOf("names", R"("a name of ordinary length")", 400 * 1024), true},
      {"a small body whose tree takes far more", ListOf("tags", "{}", 10 * 1024), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = Filled();
    const auto status = json::DecodeInto(c.body, r);
    if (c.decodes) {
      EXPECT_TRUE(status) << status.error().message;
      continue;
    }
    ASSERT_FALSE(status);
    // Both numbers in the message come from the body's actual byte count, so the test computes
    // them from c.body.size().
    EXPECT_EQ(status.error().message, "json: too large to decode: a " + std::to_string(c.body.size()) +
                                          "-byte document may take at most " + std::to_string(8 * c.body.size()) +
                                          " bytes of memory");
    // A file of the user's own (the host's files) is read whatever it takes.
    Record unbounded;
    // MemoryBound::None drops the limit, so the same body that was just refused now decodes.
    EXPECT_TRUE(json::DecodeInto(c.body, unbounded, json::MemoryBound::None));
  }
}

// Keys follow the binding's order, and "<" is escaped by default. The empty names list is written
// as [], unset flags and extra as null, and the empty note is left out.
TEST(JsonBinding, EncodeInFieldOrderWithOmitEmpty) {
  Record r;
  r.id = "<id>";
  r.ratio = 0.5;
  r.tags = {{"t"}};
  r.limits = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(json::Encode(r),
            R"({"id":"\u003cid\u003e","count":0,"size":0,"total":0,"ratio":0.5,"ready":false,)"
            R"("owner":{"name":"","age":0},"tags":[{"key":"t"}],"names":[],"flags":null,)"
            R"("limits":{"a":1,"b":2},"extra":null})");
  r.flags = std::vector<std::string>{};
  r.note = "n";
  // With flags set to an empty list and note to "n", both now appear, and escapeHTML false keeps
  // "<id>" as it is.
  const std::string indented = json::Encode(r, {.indent = true, .escapeHTML = false});
  EXPECT_NE(indented.find("\n  \"flags\": [],\n"), std::string::npos) << indented;
  EXPECT_NE(indented.find("\"id\": \"<id>\""), std::string::npos);
  EXPECT_TRUE(indented.ends_with("\"note\": \"n\"\n}"));

  // What is written reads back the same.
  Record back;
  // Comparing the encoded text, not the members, checks every bound field at once.
  ASSERT_TRUE(json::DecodeInto(json::Encode(r), back));
  EXPECT_EQ(json::Encode(back), json::Encode(r));
}

}  // namespace
