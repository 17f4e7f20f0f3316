// sdkgen_definition_probe: how long telling JSON from YAML takes on a large definition, and what
// it costs in memory (run one pass under /usr/bin/time -v and compare with "read").
//
//   sdkgen_definition_probe make yaml|json MB FILE   writes an OpenAPI-like definition of ~MB MiB
//   sdkgen_definition_probe KIND FILE [RUNS]         reads FILE whole, as a fetched body is held,
//                                                    then runs KIND RUNS times (default 1)
//
// KIND: read (nothing after the read: the baseline), json (isJSON), json-accept (nlohmann's parser
// alone, the recogniser isJSON replaced), yaml (isYaml), yaml-load (a load into a generic value,
// the recogniser isYaml replaced) and, where libyaml is built in,
// yaml-libyaml (its event parser with the same first-document, alias and depth rules).
// Prints the verdict and the median, minimum and maximum time in milliseconds.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifdef SDKGEN_BENCH_LIBYAML
#include <yaml.h>
#endif

#include "plugin/commands/local_spec.hpp"

namespace {

using Json = nlohmann::ordered_json;

// --- The definition generator ---------------------------------------------------------------

// Deterministic variety: the same MB always gives the same bytes.
class Random {
 public:
  // A linear congruential step: the multiply and add wrap modulo 2^64, and only the top 31 bits
  // are returned because the low bits of such a generator cycle with short periods.
  std::uint64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  // Reduces by modulo, so n must be non-zero; every caller passes a word count or a fixed bound of
  // at least 6.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  // A fixed seed in every instance: Make builds one Random and draws from it in a fixed order,
  // which is what makes the output repeat byte for byte.
  std::uint64_t state_ = 42;
};

// 35 entries, all lower-case ASCII words. Sentence's capitalisation depends on every word starting
// with a letter from a to z.
const char* const kWords[] = {"the",     "resource", "returns", "a",        "list",   "of",      "items",
                              "owned",   "by",       "current", "account",  "when",   "filter",  "is",
                              "applied", "only",     "matching", "entries", "appear", "and",     "paging",
                              "starts",  "at",       "offset",  "results",  "are",    "sorted",  "by",
                              "creation", "time",    "with",    "newest",   "first",  "unless",  "order"};

// Joins `words` random picks with single spaces, capitalises the first letter and appends a
// period. It needs at least one word, and every caller asks for three or more.
std::string Sentence(Random& random, std::size_t words) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random.Below(std::size(kWords))];
  }
  // Shifts 'a'..'z' to 'A'..'Z' by arithmetic, for example 't' to 'T'.
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

// `owner` points at Resource(n/2)Summary, which Make emits for every n. For n = 7 that is
// Resource3Summary, written in an earlier round; for n = 0 it is Resource0Summary, written
// alongside.
Json Schema(Random& random, int n) {
  const std::string name = "Resource" + std::to_string(n);
  Json properties = Json::object();
  properties["id"] = {{"type", "string"}, {"format", "uuid"}, {"description", "Identifier of the " + name + "."}};
  properties["createdAt"] = {{"type", "string"}, {"format", "date-time"}, {"readOnly", true}};
  properties["count"] = {{"type", "integer"}, {"format", "int32"}, {"minimum", 0}, {"maximum", 1000}};
  properties["price"] = {{"type", "number"}, {"format", "double"}, {"example", 12.5}};
  properties["status"] = {{"type", "string"}, {"enum", {"active", "suspended", "deleted"}}};
  properties["labels"] = {{"type", "array"}, {"items", {{"type", "string"}}}, {"maxItems", 20}};
  properties["owner"] = {{"$ref", "#/components/schemas/Resource" + std::to_string(n / 2) + "Summary"}};
  properties["notes"] = {{"type", "string"}, {"nullable", true}, {"description", Sentence(random, 8 + random.Below(30))}};
  // Adds 2 to 7 extra fields. Even indices are strings and odd ones are booleans, so field0 is
  // always a string.
  const std::size_t extra = 2 + random.Below(6);
  for (std::size_t i = 0; i < extra; ++i) {
    properties["field" + std::to_string(i)] = {{"type", i % 2 ? "boolean" : "string"},
                                               {"description", Sentence(random, 4 + random.Below(12))}};
  }
  // The elements of a braced list are evaluated left to right, so the random draws here, and in
  // Operation, happen in a fixed order.
  return {{"type", "object"},
          {"description", Sentence(random, 10 + random.Below(40))},
          {"required", {"id", "status"}},
          {"properties", properties},
          {"example", {{"id", "3fa85f64-5717-4562-b3fc-2c963f66afa6"}, {"status", "active"}, {"count", 3}}}};
}

// One operation on resource n. Its tag cycles through 17 groups (n = 20 gives "group3"), and its
// operationId joins the verb and n, for example "updateResource20".
Json Operation(Random& random, int n, const std::string& verb, bool withBody) {
  const std::string ref = "#/components/schemas/Resource" + std::to_string(n);
  Json operation = {{"tags", {"group" + std::to_string(n % 17)}},
                    {"summary", Sentence(random, 3 + random.Below(6))},
                    {"description", Sentence(random, 15 + random.Below(60))},
                    {"operationId", verb + "Resource" + std::to_string(n)},
                    {"parameters",
                     {{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}},
                      {{"name", "X-Request-ID"}, {"in", "header"}, {"schema", {{"type", "string"}, {"format", "uuid"}}}},
                      {{"name", "fields"}, {"in", "query"}, {"description", "Comma-separated fields: a, b, c"},
                       {"schema", {{"type", "string"}, {"pattern", "^[a-z,]*$"}}}}}}};
  // Only the "update" (put) operation is built with a body.
  if (withBody) {
    operation["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", {{"$ref", ref}}}}}}}};
  }
  // The 200 response and the body use Resource n. "default" uses the shared Error schema, which
  // Make appends once after the loop.
  operation["responses"] = {
      {"200", {{"description", "OK"}, {"content", {{"application/json", {{"schema", {{"$ref", ref}}}}}}}}},
      {"404", {{"description", "Not found"}}},
      {"default", {{"description", "Unexpected error: see the body's message"},
                   {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}}}};
  return operation;
}

// Plain where YAML reads the text back as the same string, single-quoted otherwise.
std::string YamlScalar(const Json& value) {
  // Numbers, booleans and null are dumped as JSON text, which YAML reads back as the same values.
  if (!value.is_string()) return value.dump();
  const std::string& text = value.get_ref<const std::string&>();
  // A plain scalar must start with a letter and hold no YAML indicator character. It must not be
  // one of the boolean or null words, and it must not end in a space. "Comma-separated fields: a,
  // b, c" is quoted because of ':' and ','; a uuid starting with '3' is quoted because it starts
  // with a digit.
  const bool plain = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
                     text.find_first_of(":#'\"{}[],&*!|>%@`") == std::string::npos && text != "true" &&
                     text != "false" && text != "null" && text != "yes" && text != "no" && text != "on" &&
                     text != "off" && text.back() != ' ';
  if (plain) return text;
  std::string quoted = "'";
  // Inside single quotes the only escape is doubling the quote itself: it's becomes 'it''s'.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Keys go through YamlScalar too, so "/resources0/{id}", "$ref" and "200" come out quoted. The
// last one therefore stays a string key and is not read as a number.
void EmitYaml(std::string& out, const Json& value, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      out += pad + YamlScalar(Json(key)) + ":";
      // Empty objects and arrays cannot be written in block style, so they fall through to the
      // inline JSON form {} or [].
      if (item.is_structured() && !item.empty()) {
        out += '\n';
        EmitYaml(out, item, indent + 2);
      } else {
        out += ' ' + (item.is_structured() ? item.dump() : YamlScalar(item)) + '\n';
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_object() && !item.empty()) {
        std::string nested;
        EmitYaml(nested, item, indent + 2);
        // The object is emitted at indent+2 and then loses its first line's padding, so its first
        // key follows "- ". At indent 6 the nested text starts with 8 spaces; substr(8) drops
        // them, and the later keys keep 8 spaces, aligned under that first key.
        out += pad + "- " + nested.substr(static_cast<std::size_t>(indent) + 2);
      } else {
        out += pad + "- " + YamlScalar(item) + '\n';
      }
    }
  }
}

void EmitJson(std::string& out, const std::string& key, const Json& value, int indent, bool last) {
  // The value is pretty-printed with 2-space steps. Every line after a newline is then shifted by
  // `pad`, so nested members sit deeper than the key. The search resumes at the start of the
  // inserted pad, which holds no newline.
  std::string member = Json(key).dump() + ": " + value.dump(2);
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string::size_type at = 0;
  while ((at = member.find('\n', at)) != std::string::npos) member.insert(++at, pad);
  out += pad + member + (last ? "\n" : ",\n");
}

// Returns 0 when written, 1 when the file could not be written, and 2 for a kind other than yaml
// or json.
int Make(const std::string& kind, double megabytes, const std::string& path) {
  const bool yaml = kind == "yaml";
  if (!yaml && kind != "json") return 2;
  // The size is in MiB, not MB: 1.5 gives 1572864 bytes.
  const auto target = static_cast<std::size_t>(megabytes * 1024 * 1024);
  Random random;
  const Json info = {{"title", "Inventory service"},
                     {"version", "1.4.2"},
                     {"description", "Generated definition for measurements: " + Sentence(random, 40)}};
  const Json servers = {{{"url", "https://inventory.example.com/v1"}}};
  const Json error = {{"type", "object"},
                      {"properties", {{"code", {{"type", "integer"}}}, {"message", {{"type", "string"}}}}}};

  std::string paths;
  std::string schemas;
  // Whole resources are added until the body reaches the target. The file therefore overshoots by
  // up to one resource plus the header and the trailer.
  for (int n = 0; paths.size() + schemas.size() < target; ++n) {
    const Json item = {{"get", Operation(random, n, "get", false)},
                       {"put", Operation(random, n, "update", true)},
                       {"delete", Operation(random, n, "delete", false)}};
    const std::string route = "/resources" + std::to_string(n) + "/{id}";
    const Json summary = {{"type", "object"}, {"properties", {{"id", {{"type", "string"}}}}}};
    // Path items sit under "paths:" at indent 2. Schemas sit at indent 4 under "components:" and
    // "schemas:".
    if (yaml) {
      EmitYaml(paths, Json{{route, item}}, 2);
      EmitYaml(schemas, Json{{"Resource" + std::to_string(n), Schema(random, n)},
                             {"Resource" + std::to_string(n) + "Summary", summary}}, 4);
    } else {
      // Every member is written with a trailing comma. Schemas can keep theirs because Error,
      // written last, follows them.
      EmitJson(paths, route, item, 4, false);
      EmitJson(schemas, "Resource" + std::to_string(n), Schema(random, n), 6, false);
      EmitJson(schemas, "Resource" + std::to_string(n) + "Summary", summary, 6, false);
    }
  }

  std::string text;
  if (yaml) {
    text = "openapi: 3.0.3\n";
    EmitYaml(text, Json{{"info", info}, {"servers", servers}}, 0);
    text += "paths:\n" + paths + "components:\n  schemas:\n" + schemas;
    EmitYaml(text, Json{{"Error", error}}, 4);
  } else {
    // The paths text ends in ",\n", so size()-2 is the last path's comma.
    paths.erase(paths.size() - 2, 1);  // the last member's comma
    text = "{\n  \"openapi\": \"3.0.3\",\n";
    EmitJson(text, "info", info, 2, false);
    EmitJson(text, "servers", servers, 2, false);
    text += "  \"paths\": {\n" + paths + "  },\n  \"components\": {\n    \"schemas\": {\n" + schemas;
    EmitJson(text, "Error", error, 6, true);
    text += "    }\n  }\n}\n";
  }
  // Opened in binary mode, so the text's newlines are written unchanged.
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  return file ? 0 : 1;
}

// --- The recognisers ------------------------------------------------------------------------

bool LoadYaml(std::string_view text) {  // the recogniser isYaml used before: a whole tree
  try {
    (void)YAML::Load(std::string(text));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

#ifdef SDKGEN_BENCH_LIBYAML
// libyaml's event parser held to the same rules: the first document only, an alias must name an
// anchor seen before, and the nesting (about 500 collections) at which yaml-cpp gives up.
bool LibyamlEvents(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The transparent comparator lets `contains` look up the alias's C string without building a
  // std::string.
  std::set<std::string, std::less<>> anchors;
  int depth = 0;
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t event;
    // A scanner or parser error ends the walk and rejects the text.
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    const unsigned char* anchor = nullptr;
    switch (event.type) {
      case YAML_SEQUENCE_START_EVENT:
        anchor = event.data.sequence_start.anchor;
        // `depth` counts the collections open at once. The 500th nested one stops the walk and
        // rejects; 499 still pass.
        done = ++depth >= 500;
        ok = !done;
        break;
      case YAML_MAPPING_START_EVENT:
        anchor = event.data.mapping_start.anchor;
        done = ++depth >= 500;
        ok = !done;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      case YAML_SCALAR_EVENT:
        anchor = event.data.scalar.anchor;
        break;
      case YAML_ALIAS_EVENT:
        // Only anchors recorded by earlier events are known. A collection's own anchor is recorded
        // at its start event, before its children.
        ok = anchors.contains(reinterpret_cast<const char*>(event.data.alias.anchor));
        done = !ok;
        break;
      // Stopping at the first document end means any later documents are never parsed. Stream end
      // covers input with no document at all.
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
    // The anchor is copied before yaml_event_delete frees the event's strings.
    if (anchor != nullptr) anchors.emplace(reinterpret_cast<const char*>(anchor));
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}
#endif

int Run(const std::string& kind, const std::string& path, int runs) {
  std::function<bool(std::string_view)> probe;
  if (kind == "read") probe = [](std::string_view) { return true; };
  if (kind == "json") probe = plugin::commands::isJSON;
  if (kind == "json-accept") probe = [](std::string_view text) { return nlohmann::json::accept(text); };
  if (kind == "yaml") probe = plugin::commands::isYaml;
  if (kind == "yaml-load") probe = LoadYaml;
#ifdef SDKGEN_BENCH_LIBYAML
  if (kind == "yaml-libyaml") probe = LibyamlEvents;
#endif
  // An unknown KIND, or fewer than one run, returns 2, which main turns into the usage message.
  if (!probe || runs < 1) return 2;

  // Exactly the file's size, so that the "read" baseline is the document and nothing more.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  // Opened at the end, so tellg gives the file's size. A file that failed to open gives an empty
  // body, and then fails the seek and read below.
  std::string body(file ? static_cast<std::size_t>(file.tellg()) : 0, '\0');
  if (!file.seekg(0) || !file.read(body.data(), static_cast<std::streamsize>(body.size()))) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }

  std::vector<double> times;
  bool verdict = false;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The body is passed as a string_view over the same buffer on every run. The printed verdict
    // is the last run's.
    verdict = probe(body);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // times[size/2] is the middle run for odd counts and the upper of the two middle runs for even
  // ones: with 4 runs, index 2.
  std::sort(times.begin(), times.end());
  std::printf("%s %s: %s, %.1f MiB, median %.1f ms (min %.1f, max %.1f, %d runs)\n", kind.c_str(), path.c_str(),
              verdict ? "yes" : "no", static_cast<double>(body.size()) / (1024 * 1024), times[times.size() / 2],
              times.front(), times.back(), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // "make" needs exactly four words. An unparsable MB becomes 0.
  if (args.size() == 4 && args[0] == "make") return Make(args[1], std::atof(args[2].c_str()), args[3]);
  if (args.size() == 2 || args.size() == 3) {
    // A RUNS that atoi cannot read becomes 0, so Run returns 2 and the usage message follows.
    // Results 0 and 1 are returned as they stand.
    const int status = Run(args[0], args[1], args.size() == 3 ? std::atoi(args[2].c_str()) : 1);
    if (status != 2) return status;
  }
  std::fprintf(stderr, "usage: %s make yaml|json MB FILE | %s KIND FILE [RUNS]\n", argv[0], argv[0]);
  return 2;
}
