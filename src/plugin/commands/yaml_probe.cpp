#include "plugin/commands/yaml_probe.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>
#include <yaml.h>

#include <cstddef>
#include <exception>
#include <istream>
#include <streambuf>
#include <cstring>
#include <string>

#include "plugin/commands/yaml_quick_check.hpp"
#include "plugin/definition/libyaml_handles.hpp"
#include "support/view_buffer.hpp"

namespace plugin::commands {
namespace {

// Reads the caller's bytes in place: the parser takes an input stream, and a string stream
// would copy the whole definition.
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

using definition::LibYamlEvent;
using definition::LibYamlParser;

bool HasAnchor(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_SCALAR_EVENT:
      return event.data.scalar.anchor != nullptr;
    case YAML_SEQUENCE_START_EVENT:
      return event.data.sequence_start.anchor != nullptr;
    case YAML_MAPPING_START_EVENT:
      return event.data.mapping_start.anchor != nullptr;
    case YAML_ALIAS_EVENT:
      return true;
    default:
      return false;
  }
}

// A carriage return that no line feed follows: libyaml reads it as a line break, yaml-cpp does
// not.
bool HasLoneCarriageReturn(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)))) != nullptr) {
    if (at + 1 == end || at[1] != '\n') return true;
    at += 2;
  }
  return false;
}

// Nesting beyond which libyaml's yes is left to yaml-cpp, which gives up at about 500 levels.
constexpr int kLibYamlDepth = 256;

bool YamlCppAccepts(std::string_view text) {
  try {
    support::ViewBuffer buffer(text);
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

}  // namespace

bool LibYamlAccepts(std::string_view text) {
  if (HasLoneCarriageReturn(text)) return false;
  LibYamlParser parser;
  if (!parser.Ready()) return false;
  yaml_parser_set_input_string(parser.Get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  int depth = 0;
  bool ended = false;
  for (;;) {
    LibYamlEvent event;
    if (yaml_parser_parse(parser.Get(), event.Get()) == 0) return false;
    const yaml_event_t& e = *event.Get();
    if (ended || e.type == YAML_STREAM_END_EVENT) return true;  // what follows is not examined
    if (HasAnchor(e)) return false;
    switch (e.type) {
      case YAML_DOCUMENT_END_EVENT:
        ended = true;  // one event more: yaml-cpp reads the token after the end
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth > kLibYamlDepth) return false;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      default:
        break;
    }
  }
}

// libyaml refuses some texts that yaml-cpp reads (invalid UTF-8, control characters, some tabs,
// unknown directives): its yes stands, its no is checked by yaml-cpp, so no text that yaml-cpp
// reads is refused. Before both, the quick pass says yes where libyaml would, several times
// sooner, for definitions written in the usual block style.
bool ParsesAsYaml(std::string_view text) {
  return SurelyYaml(text) || LibYamlAccepts(text) || YamlCppAccepts(text);
}

}  // namespace plugin::commands
