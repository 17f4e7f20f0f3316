/*
 * Exercises RenderTemplate, which renders a template against a Value tree of maps, lists, strings,
 * numbers, booleans and nil, and returns either the text or an error message. The tables check
 * field lookup, with, range and if blocks and their else branches, trim markers and comments, and
 * how each kind of value prints. They also check the exact wording and position of parse and
 * execution errors.
 */
#include "support/text_template.hpp"

#include <gtest/gtest.h>

using support::Value;

namespace {

TEST(RenderTemplate, Rendering) {
  // Each key serves one case. Empty text, zero, nil and an empty list all count as false in with,
  // and Sneaky checks that inserted text is not parsed again.
  const Value dot = Value(Value::Map{
      {"Name", Value("Ann")},
      {"Count", Value(3)},
      {"Ready", Value(true)},
      {"Empty", Value("")},
      {"Zero", Value(0)},
      {"Nil", Value()},
      {"None", Value(Value::List{})},
      {"List", Value::Strings({"a", "b"})},
      {"Inner", Value(Value::Map{{"Deep", Value("d")}})},
      {"Sneaky", Value("{{.Name}} %s")},
  });
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain text, no actions", "plain text, no actions"},
      {"Hello {{.Name}}, {{.Count}} {{.Ready}}!", "Hello Ann, 3 true!"},
      {"[{{.Missing}}] [{{.Nil}}]", "[<no value>] [<nil>]"},
      {"{{.List}} {{.Inner}}", "[a b] map[Deep:d]"},
      {"{{.Inner.Deep}} {{.Inner.Gone}} {{.Missing.Deep}}", "d <no value> <no value>"},
      {"{{.Sneaky}}", "{{.Name}} %s"},  // inserted values are not read again
      {"{{with .Name}}<{{.}}>{{end}}", "<Ann>"},
      {"{{with .Empty}}x{{end}}{{with .Zero}}x{{end}}{{with .Nil}}x{{end}}{{with .None}}x{{end}}{{with .Missing}}x{{end}}",
       ""},
      {"{{with .Empty}}yes{{else}}no {{.Name}}{{end}}", "no Ann"},
      {"{{with .List}}{{range .}}({{.}}){{end}}{{end}}", "(a)(b)"},
      {"{{range .List}}{{.}}\n{{end}}|{{range .None}}x{{end}}|{{range .Missing}}x{{end}}", "a\nb\n||"},
      {"{{range .None}}x{{else}}none{{end}}", "none"},
      {"{{if .Ready}}on{{end}}{{if .Zero}}off{{end}}", "on"},
      {"a {{- /* note */ -}} b {{- .Name}}", "abAnn"},
      {"{{ .Name }}", "Ann"},
  };
  // Every case must render without error, and a failure prints the template with the renderer's
  // message before the output is compared.
  for (const auto& c : cases) {
    auto out = support::RenderTemplate(c.in, dot);
    ASSERT_TRUE(out) << c.in << ": " << out.error().message;
    EXPECT_EQ(*out, c.want) << c.in;
  }
}

TEST(RenderTemplate, DotOfOtherKinds) {
  EXPECT_EQ(support::RenderTemplate("{{.}}", Value("x")).value(), "x");
  EXPECT_EQ(support::RenderTemplate("{{.}}", Value::Strings({"a", "b"})).value(), "[a b]");
  // A nil dot gives <no value> for a field, the same as a key missing from a map.
  EXPECT_EQ(support::RenderTemplate("[{{.Name}}]", Value()).value(), "[<no value>]");
  EXPECT_EQ(support::RenderTemplate("{{range .}}-{{.}}{{end}}", Value::Strings({"x", "y"})).value(), "-x-y");
}

TEST(RenderTemplate, CommandHelpShape) {
  const std::string tmpl =
      "NAME:\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\nALIAS:\n   {{.}}{{end}}\n\nUSAGE:\n"
      "   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n{{with .Flags}}\nOPTIONS:\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";
  // The empty ShortName and UsageText make their with blocks vanish, so only the newlines around
  // them remain. The single flag shows the indentation that the range body leaves after the last
  // item.
  const Value command = Value(Value::Map{{"Name", Value("list")},
                                         {"Description", Value("List apps")},
                                         {"ShortName", Value("")},
                                         {"Usage", Value("nimbra sdk list SPACE")},
                                         {"UsageText", Value("")},
                                         {"Flags", Value::Strings({"--url\tShow URLs"})}});
  EXPECT_EQ(support::RenderTemplate(tmpl, command).value(),
            "NAME:\n   list - List apps\n\n\nUSAGE:\n   nimbra sdk list SPACE\n\n\n\nOPTIONS:\n   --url\tShow URLs\n   \n");
}

TEST(RenderTemplate, Errors) {
  const Value dot = Value(Value::Map{{"Name", Value("Ann")}});
  // Execution errors carry line:column, where the column is the zero-based byte offset of the
  // failing field in its line. In {{range .Name}} the dot is at offset 8, giving :1:8, and in the
  // second line "  {{.Name}}" it is at offset 4, giving :2:4. Parse errors carry only the line.
  const struct {
    const char* in;
    Value dot;
    const char* want;
  } cases[] = {
      {"Hi {{.Name", dot, "template: :1: unclosed action"},
      {"{{with .Name}}x", dot, "template: :1: unexpected EOF"},
      {"x{{end}}", dot, "template: :1: unexpected {{end}}"},
      {"{{else}}", dot, "template: :1: unexpected {{else}}"},
      {"{{foo}}", dot, "template: :1: function \"foo\" not defined"},
      {"{{}}", dot, "template: :1: missing value for command"},
      {"{{with}}{{end}}", dot, "template: :1: missing value for with"},
      {"{{.Name .Name}}", dot, "template: :1: can't give argument to non-function .Name"},
      {"{{.a-b}}", dot, "template: :1: bad field \".a-b\""},
      {"line\n  {{.Name}}", Value("text"),
       "template: :2:4: executing \"\" at <.Name>: can't evaluate field Name in type string"},
      {"{{.Name.First}}", dot, "template: :1:2: executing \"\" at <.Name.First>: can't evaluate field First in type string"},
      {"{{range .Name}}{{end}}", dot, "template: :1:8: executing \"\" at <.Name>: range can't iterate over Ann"},
  };
  for (const auto& c : cases) {
    auto out = support::RenderTemplate(c.in, c.dot);
    // ASSERT stops at a template that unexpectedly renders, because out.error() on the next line
    // needs a failed result.
    ASSERT_FALSE(out) << c.in;
    EXPECT_EQ(out.error().message, c.want) << c.in;
  }
}

}  // namespace
