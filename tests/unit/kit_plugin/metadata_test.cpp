// What the host reads from the metadata handshake, and the records' small operations.
#include <gtest/gtest.h>

#include "kit/plugin/plugin.hpp"
#include "support/test_files.hpp"

namespace kit::plugin {
namespace {

// Flags defaults to nullopt, so a command made without a flags argument has no list at all, unlike
// one given an empty vector; MetadataJSON writes the two differently.
Command command(std::string ns, std::string name, std::string alias = "", std::string description = "",
                std::string usage = "", std::optional<std::vector<Flag>> flags = std::nullopt) {
  Command c;
  c.Namespace = std::move(ns);
  c.Name = std::move(name);
  c.Alias = std::move(alias);
  c.Description = std::move(description);
  c.Usage = std::move(usage);
  c.Flags = std::move(flags);
  return c;
}

// The expected bytes come from a stored file, so any change in escaping or field order shows up
// here. The input mixes characters that JSON writers treat differently: "<", "&", ">", U+2028 and
// U+2029, quotes, a newline, a tab and non-ASCII letters. It also has one command with an empty
// flags list and one with none.
TEST(MetadataJSON, ExactBytes) {
  PluginMetadata metadata;
  metadata.Name = "demo";
  metadata.Version = {0, 1, 21};
  metadata.MinCliVersion = {1, 0, 0};
  metadata.Namespaces = std::vector<Namespace>{{"sdk", "Tools <&> more\u2028line\u2029"}};
  metadata.Commands = std::vector<Command>{
      command("sdk", "generate", "gen", "Make <SDK> & go", "nimbra sdk generate \"X\"\n\tnext ünï",
              std::vector<Flag>{{"output", "", true}, {"unzip", "Unpack", false}}),
      command("sdk", "validate", "", "", "", std::vector<Flag>{}),
      command("", "list", "", "List", "nimbra sdk list"),
  };
  const auto expected = testsupport::ReadAll(std::string(SDKGEN_TEST_DATA) + "/kit/metadata_small.json");
  ASSERT_TRUE(expected);
  EXPECT_EQ(MetadataJSON(metadata), *expected);
}

// Unset optional lists are written as null; after emplace() the same fields are written as [].
// Versions default to all zeros.
TEST(MetadataJSON, ListsNeverMadeAreNullAndMadeEmptyAreEmpty) {
  PluginMetadata metadata;
  metadata.Name = "x";
  EXPECT_EQ(MetadataJSON(metadata),
            R"({"Name":"x","Version":{"Major":0,"Minor":0,"Build":0},"MinCliVersion":{"Major":0,"Minor":0,"Build":0},)"
            R"("Namespaces":null,"Commands":null})");
  metadata.Namespaces.emplace();
  metadata.Commands.emplace();
  EXPECT_EQ(MetadataJSON(metadata),
            R"({"Name":"x","Version":{"Major":0,"Minor":0,"Build":0},"MinCliVersion":{"Major":0,"Minor":0,"Build":0},)"
            R"("Namespaces":[],"Commands":[]})");
}

TEST(Records, VersionAndCommandNames) {
  // Parts are joined with dots and printed as stored, so a negative build number shows as "-1".
  EXPECT_EQ((VersionType{0, 1, 21}.String()), "0.1.21");
  EXPECT_EQ((VersionType{10, 0, -1}.String()), "10.0.-1");

  // The first name is what FullName returns; FullNames adds the alias form second only when an
  // alias is set.
  struct Case {
    Command command;
    std::vector<std::string> names;
  };
  // An empty namespace leaves the bare name. Surrounding whitespace is trimmed, including the
  // Unicode spaces U+3000, U+00A0 and U+2003, but a non-space letter such as "é" is kept.
  const Case cases[] = {
      {command("sdk", "generate"), {"sdk generate"}},
      {command("sdk", "list", "ls"), {"sdk list", "sdk ls"}},
      {command("", "generate", "g"), {"generate", "g"}},
      {command("\t sdk", "gen \n"), {"sdk gen"}},
      {command("\u3000sdk", "gen\u00a0\u2003"), {"sdk gen"}},
      {command("sdk", "gén"), {"sdk gén"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    EXPECT_EQ(c.command.FullName(), c.names.front());
    EXPECT_EQ(c.command.FullNames(), c.names);
  }
}

}  // namespace
}  // namespace kit::plugin
