// A small template renderer for message placeholders and help text:
//   {{.Name}}   the text of field/key Name of the current value ("<no value>" when missing)
//   {{.}}       the current value
//   {{with .X}}...{{end}}   renders the body with X as the current value, only when X is not empty
//   {{range .X}}...{{end}}  (or {{range .}}) renders the body once per element of a list
// Rendering is a single pass: values that contain "{{" are inserted literally.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/value.hpp"

namespace support {

// Renders the template against `dot`. A template that does not parse, or a field access on a
// value that is neither a map nor nil, is an error whose text describes it.
Expected<std::string> RenderTemplate(std::string_view text, const Value& dot);

}  // namespace support
