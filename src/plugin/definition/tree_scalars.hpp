// What the definition trees' reader, writers and arena share inside this module: nodes made by
// hand, and the YAML 1.2 core schema's reading of plain scalars with the exact conversion of its
// numbers into JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/definition/document_tree.hpp"

namespace plugin::definition {

// A size that fits a node's 32 bits; std::length_error beyond (only a tree built by hand can get
// there: the reader refuses texts of 4 GiB).
std::uint32_t NodeSize(std::size_t size);

// A scalar node whose text stays where it is.
Node* MakeTreeScalar(Arena& arena, NodeKind kind, TreeFormat origin, std::string_view text);

// The kind the core schema gives a plain scalar: Null, Boolean, Integer, Float or String.
NodeKind CoreKind(std::string_view text);
bool IsCoreNull(std::string_view text);
bool IsCoreBool(std::string_view text);
bool IsCoreInt(std::string_view text);
bool IsCoreFloat(std::string_view text);

// Whether the text is a JSON number as RFC 8259 writes one.
bool IsJsonNumber(std::string_view text);

// Appends JSON's text for the exact value of the core-schema number `text` (`0x1F` is `31`,
// `+.5` is `0.5`); false, appending nothing, for one JSON cannot hold (`.inf`, `.nan`) or that is
// no number.
bool AppendYamlNumberAsJson(std::string_view text, std::string& out);

}  // namespace plugin::definition
