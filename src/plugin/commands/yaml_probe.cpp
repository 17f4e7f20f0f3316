#include "plugin/commands/yaml_probe.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <cstddef>
#include <exception>
#include <istream>
#include <streambuf>
#include <string>

namespace plugin::commands {
namespace {

// Reads the caller's bytes in place: the parser takes an input stream, and a string stream
// would copy the whole definition.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    // The get area is never written through: the parser only reads and steps back.
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// The parser still checks anchors, aliases, tags and nesting depth itself; the events are dropped.
class IgnoreEvents final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

bool ParsesAsYaml(std::string_view text) {
  try {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    IgnoreEvents ignore;
    // Only the first document, as a load into one value reads: an empty text has none and passes.
    (void)parser.HandleNextDocument(ignore);
    return true;
  } catch (const std::exception&) {  // YAML::ParserException (DeepRecursion included), or no memory left
    return false;
  }
}

}  // namespace plugin::commands
