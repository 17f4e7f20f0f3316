// JSON bindings of the kit's records as the host's files write them.
#pragma once

#include <tuple>

#include "kit/models/models.hpp"
#include "support/json.hpp"

template <>
struct support::json::Binding<kit::models::PluginRepo> {
  using R = kit::models::PluginRepo;
  static constexpr std::string_view name = "PluginRepo";
  static constexpr auto fields = std::tuple{Field{"Name", &R::Name}, Field{"URL", &R::URL}};
};
