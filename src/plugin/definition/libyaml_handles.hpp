// libyaml's parser and events, each owned by an object that frees it: the definition reader and
// the YAML probe both read text through libyaml's event parser.
#pragma once

#include <yaml.h>

namespace plugin::definition {

class LibYamlParser {
 public:
  LibYamlParser() : ready_(yaml_parser_initialize(&parser_) != 0) {}
  ~LibYamlParser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  LibYamlParser(const LibYamlParser&) = delete;
  LibYamlParser& operator=(const LibYamlParser&) = delete;
  bool Ready() const { return ready_; }
  yaml_parser_t* Get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_;
};

// One event, deleted after use.
class LibYamlEvent {
 public:
  LibYamlEvent() = default;
  ~LibYamlEvent() { yaml_event_delete(&event_); }
  LibYamlEvent(const LibYamlEvent&) = delete;
  LibYamlEvent& operator=(const LibYamlEvent&) = delete;
  yaml_event_t* Get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }

 private:
  yaml_event_t event_{};
};

}  // namespace plugin::definition
