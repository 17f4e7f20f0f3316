// Declares the JSON binding of a record of plugin::models: its name as decoding errors show it
// and its fields (support::json::Field) in encoding order. Use inside namespace support::json.
#pragma once

#include <string_view>
#include <tuple>

#include "support/json.hpp"

#define SDKGEN_MODEL_BINDING(Record, ...)                       \
  template <>                                                   \
  struct Binding<plugin::models::Record> {                      \
    using R = plugin::models::Record;                           \
    static constexpr std::string_view name = "models." #Record; \
    static constexpr auto fields = std::tuple{__VA_ARGS__};     \
  }

// Declares a record's decoding and encoding extern, at global scope after its binding: they are
// compiled once, in bindings.cpp.
#define SDKGEN_MODEL_EXTERN(Record) SDKGEN_JSON_CODEC(extern, plugin::models::Record);
