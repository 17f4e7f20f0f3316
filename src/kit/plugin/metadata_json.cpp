// The metadata's one JSON form: every key is the field's name, in field order; a list never
// made is null for the host and a list made empty is [] (see support/json.hpp).
#include <tuple>

#include "kit/plugin/plugin.hpp"
#include "support/json.hpp"

template <>
struct support::json::Binding<kit::plugin::VersionType> {
  using R = kit::plugin::VersionType;
  static constexpr std::string_view name = "VersionType";
  static constexpr auto fields =
      std::tuple{Field{"Major", &R::Major}, Field{"Minor", &R::Minor}, Field{"Build", &R::Build}};
};

template <>
struct support::json::Binding<kit::plugin::Namespace> {
  using R = kit::plugin::Namespace;
  static constexpr std::string_view name = "Namespace";
  static constexpr auto fields = std::tuple{Field{"Name", &R::Name}, Field{"Description", &R::Description}};
};

template <>
struct support::json::Binding<kit::plugin::Flag> {
  using R = kit::plugin::Flag;
  static constexpr std::string_view name = "Flag";
  static constexpr auto fields =
      std::tuple{Field{"Name", &R::Name}, Field{"Description", &R::Description}, Field{"HasValue", &R::HasValue}};
};

template <>
struct support::json::Binding<kit::plugin::Command> {
  using R = kit::plugin::Command;
  static constexpr std::string_view name = "Command";
  static constexpr auto fields = std::tuple{
      Field{"Namespace", &R::Namespace},     Field{"Name", &R::Name},   Field{"Alias", &R::Alias},
      Field{"Description", &R::Description}, Field{"Usage", &R::Usage}, Field{"Flags", &R::Flags}};
};

template <>
struct support::json::Binding<kit::plugin::PluginMetadata> {
  using R = kit::plugin::PluginMetadata;
  static constexpr std::string_view name = "PluginMetadata";
  static constexpr auto fields = std::tuple{
      Field{"Name", &R::Name},
      Field{"Version", &R::Version},
      Field{"MinCliVersion", &R::MinCliVersion},
      Field{"Namespaces", &R::Namespaces},
      Field{"Commands", &R::Commands}};
};

namespace kit::plugin {

std::string MetadataJSON(const PluginMetadata& metadata) {
  // Compact, with the host's escapes of "<", ">", "&", U+2028 and U+2029.
  return support::json::Encode(metadata);
}

}  // namespace kit::plugin
