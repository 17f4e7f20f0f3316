// The quick YAML pass: yes on definitions as they are written, and never a yes that libyaml (whose
// yes decides the verdict today) would not give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/commands/yaml_probe.hpp"
#include "plugin/commands/yaml_quick_check.hpp"

namespace {

using plugin::commands::LibYamlAccepts;
using plugin::commands::SurelyYaml;

// Every construct the quick pass knows, in one definition.
const std::string kQuickDefinition =
    "---\n"
    "openapi: 3.0.3   # a comment after a value\n"
    "info:\n"
    "  title: \"Caf\xc3\xa9 \\u00e9 \\\" \\\\ \\t\"\n"
    "  description: |\n"
    "    Lines kept as they are, # not a comment,\n"
    "\n"
    "      deeper: not a key\n"
    "    \ttab inside\n"
    "  summary: >-\n"
    "    folded\n"
    "    text\n"
    "  version: '1.0 ''quoted'''\n"
    "paths:\n"
    "  /pets/{id}:\n"
    "    get:\n"
    "      tags: [pets, 'store', \"x\"]\n"
    "      parameters:\n"
    "        - name: id\n"
    "          in: path\n"
    "          schema: {type: string, enum: [a, b c], nested: {x: -1}}\n"
    "        -   name: limit\n"
    "            in: query\n"
    "        -\n"
    "          name: offset\n"
    "      responses:\n"
    "        '200':\n"
    "          description: ok:fine, \"quoted\" words\n"
    "          content:\n"
    "            application/json:\n"
    "              schema:\n"
    "                $ref: '#/components/schemas/Pet'\n"
    "# a comment at the margin\n"
    "components:\n"
    "  schemas:\n"
    "    Pet:\n"
    "      required:\n"
    "      - id\n"
    "      - name\n"
    "      properties:\n"
    "        id: {type: integer, format: int64, minimum: -1}\n"
    "        url: {type: string, example: 'http://x/y?a=b'}\n"
    "        empty:\n"
    "        list: []\n"
    "        map: {}\n"
    "      x-note: a:b c#d 50% <html> [not flow] {nor this}\r\n"
    "      x-last: ~\n";

TEST(YamlQuickCheck, SaysYesOnlyWhereLibyamlDoes) {
  ASSERT_TRUE(SurelyYaml(kQuickDefinition));
  struct Case {
    const char* name;
    std::string text;
    bool quick;
  };
  const Case cases[] = {
      {"definition", kQuickDefinition, true},
      {"sequence at the root", "- a\n- b: 1\n  c: 2\n", true},
      {"root indented", "  a: 1\n  b: 2\n", true},
      {"empty value at the end", "a:\n", true},
      {"block scalar at the end", "a: |\n", true},
      // What it leaves to the parsers, valid or not.
      {"empty text", "", false},
      {"comments only", "# x\n\n", false},
      {"plain scalar document", "word\n", false},
      {"flow document", "{a: 1}\n", false},
      {"plain scalar over two lines", "a: b\n  c\n", false},
      {"quoted scalar over two lines", "a: 'b\n  c'\n", false},
      {"flow collection over two lines", "a: [b,\n  c]\n", false},
      {"badly indented key", "key: value\n bad: indent\n", false},
      {"content after the root", "  a: 1\nb: 2\n", false},
      {"map then sequence", "a: 1\n- b\n", false},
      {"value that is a mapping", "a: b: c\n", false},
      {"value that ends with a colon", "a: b:\n", false},
      {"sequence as an inline value", "a: - b\n", false},
      {"nested inline sequence", "- - a\n", false},
      {"tab as indentation", "a:\n\tb: 1\n", false},
      {"tab after a colon", "a:\tb\n", false},
      {"tab inside a plain value", "a: b\tc\n", false},
      {"anchor", "a: &x 1\n", false},
      {"alias", "a: *x\n", false},
      {"tag", "a: !!str 1\n", false},
      {"merge key", "<<: *x\n", false},
      {"directive", "%YAML 1.2\n---\na: 1\n", false},
      {"second document", "a: 1\n---\nb: 2\n", false},
      {"document end", "a: 1\n...\n", false},
      {"start marker with content", "--- a: 1\n", false},
      {"reserved indicator", "a: @b\n", false},
      {"complex key", "? a\n: b\n", false},
      {"unknown escape", "a: \"\\q\"\n", false},
      {"escaped surrogate", "a: \"\\ud800\"\n", false},
      {"text after a quoted value", "a: 'b' c\n", false},
      {"comment glued to a value", "a: 'b'#c\n", false},
      {"trailing comma in flow", "a: [b, ]\n", false},
      {"key without value in flow", "a: {b}\n", false},
      {"colon without space in flow", "a: {b:c}\n", false},
      {"pair in a flow sequence", "a: [b: c]\n", false},
      {"indentation indicator", "a: |2\n   x\n", false},
      {"spaces before the block's first line", "a: |\n      \n  x\n", false},
      {"tab before the block's first line", "a: |\n\tx\n", false},
      {"lone carriage return", "a: 1\rb: 2\n", false},
      {"control character", "a: b\x01\n", false},
      {"DEL", "a: b\x7f\n", false},
      {"NUL byte", std::string("a: b\0c\n", 7), false},
      {"invalid UTF-8", "a: \xff\n", false},
      {"C1 control in UTF-8", "a: \xc2\x85\n", false},
      {"line separator", "a: \xe2\x80\xa8\n", false},
      {"byte order mark", "\xef\xbb\xbf" "a: 1\n", false},
      {"key of 2000 bytes", std::string(2000, 'k') + ": v\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SurelyYaml(c.text), c.quick) << c.name;
    EXPECT_TRUE(!SurelyYaml(c.text) || LibYamlAccepts(c.text)) << c.name;
  }

  // Nesting well below the depth where libyaml's yes no longer stands alone.
  std::string deep;
  for (int i = 0; i < 150; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_TRUE(SurelyYaml(deep));
  std::string deeper;
  for (int i = 0; i < 300; ++i) deeper += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_FALSE(SurelyYaml(deeper));
  EXPECT_FALSE(SurelyYaml("a: " + std::string(300, '[') + std::string(300, ']') + "\n"));
}

// libyaml gives up on a key whose colon lies more than 1024 characters past the key's start, the
// blanks before the colon included; the quick pass must give up at least as early, whatever the
// key is and wherever it stands.
TEST(YamlQuickCheck, LongKeysWithBlanksBeforeTheColon) {
  struct Gap {
    std::size_t blanks;
    bool quick;   // the quick pass still answers: the key is long, but well within the limit
    bool beyond;  // libyaml itself refuses: the table reaches past its limit
  };
  const Gap gaps[] = {
      {0, true, false},     {990, true, false},   {1000, false, false}, {1019, false, false},
      {1020, false, false}, {1021, false, false}, {1022, false, false}, {1023, false, false},
      {1024, false, false}, {1030, false, true},  {2000, false, true},
  };
  const std::string keys[] = {"k", "'k'", "\"k\""};
  const auto layouts = [](const std::string& key, const std::string& gap) -> std::vector<std::string> {
    return {
        key + gap + ": v\n",             // at the root
        "a:\n  " + key + gap + ": v\n",  // nested
        "- " + key + gap + ": v\n",      // on a sequence entry's line
        "a: {" + key + gap + ": v}\n",   // in a flow mapping
    };
  };
  for (const Gap& gap : gaps) {
    for (const std::string& key : keys) {
      const std::vector<std::string> texts = layouts(key, std::string(gap.blanks, ' '));
      for (std::size_t layout = 0; layout < texts.size(); ++layout) {
        const std::string& text = texts[layout];
        const std::string name =
            key + " with " + std::to_string(gap.blanks) + " blanks, layout " + std::to_string(layout);
        const bool quick = SurelyYaml(text);
        EXPECT_TRUE(!quick || LibYamlAccepts(text)) << name;
        if (gap.quick) EXPECT_TRUE(quick) << name;
        if (gap.beyond) EXPECT_FALSE(LibYamlAccepts(text)) << name;
      }
    }
  }
}

// Texts near valid ones, where a hand-written reader and libyaml would most likely part: every
// one-byte change, insertion and cut of the definition above, and random documents made of the
// pieces a definition is made of. Whatever the quick pass accepts, libyaml must accept too, and
// the verdict of the whole probe is then unchanged. The fuzz target yaml_probe searches further.
TEST(YamlQuickCheck, NeverAcceptsWhatLibyamlRefuses) {
  const char replaced[] = {' ', '\t', '\n', '\r', '-', ':', '#', '\'', '"', '\\', '[', ']', '{', '}', ',', '|',
                           '>', '&', '!', '.', '\x7f', '\xc3', '\0'};
  const char inserted[] = {' ', '\n', '-', ':', '\'', '\t'};
  const std::string& sample = kQuickDefinition;
  // The first text that breaks the rule is enough to show; its description is made only then.
  const auto check = [](const std::string& text, const char* change, std::size_t at, int byte) {
    ASSERT_TRUE(!SurelyYaml(text) || LibYamlAccepts(text))
        << change << " at " << at << " (byte " << byte << ")\n" << text;
  };
  for (std::size_t i = 0; i < sample.size(); ++i) {
    std::string changed = sample;
    for (const char b : replaced) {
      changed[i] = b;
      ASSERT_NO_FATAL_FAILURE(check(changed, "set", i, b));
    }
    for (const char b : inserted) {
      std::string longer = sample;
      longer.insert(i, 1, b);
      ASSERT_NO_FATAL_FAILURE(check(longer, "inserted", i, b));
    }
    std::string removed = sample;
    removed.erase(i, 1);
    ASSERT_NO_FATAL_FAILURE(check(removed, "removed", i, sample[i]));
    ASSERT_NO_FATAL_FAILURE(check(sample.substr(0, i), "cut", i, 0));
  }

  const std::vector<std::string> keys = {"a", "'b'", "\"c d\"", "e f", "-g", "h:i", "j#k", "x", "$ref"};
  const std::vector<std::string> values = {
      "",        "v",        "'q'",   "\"q\\n\"", "[a, b]", "{k: v}", "[]", "{}", "|", ">-", "|+", "-1", "a b",
      "# c",     "x # c",    "[a, [b, {c: d}]]",  "{a: [b]}", "~", "'it''s'", "\"\\x41\\u00e9\"", "v: w", "- v",
      "[a,",     "'open",    "{a: b,}", "@x",     "&a v",   "*a",     "!t v", "a\tb", "\xc3\xa9t\xc3\xa9"};
  std::uint64_t state = 12345;
  const auto below = [&state](std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const std::size_t lines = 1 + below(8);
    for (std::size_t line = 0; line < lines; ++line) {
      text += std::string(below(4) * 2 + (below(6) == 0 ? 1 : 0), ' ');
      switch (below(6)) {
        case 0:
          text += "- ";
          [[fallthrough]];
        case 1:
        case 2:
          text += keys[below(keys.size())] + ":";
          if (const std::string& value = values[below(values.size())]; !value.empty()) text += " " + value;
          break;
        case 3:
          text += "- " + values[below(values.size())];
          break;
        case 4:
          text += below(2) == 0 ? "-" : "  block text";
          break;
        default:
          text += below(3) == 0 ? "# note" : "";
          break;
      }
      text += below(10) == 0 ? "\r\n" : "\n";
    }
    ASSERT_NO_FATAL_FAILURE(check(text, "random document", static_cast<std::size_t>(round), 0));
  }
}

}  // namespace
