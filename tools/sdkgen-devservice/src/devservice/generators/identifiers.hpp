#pragma once
// Turning names from a definition into identifiers of the generated languages.

#include <string>
#include <string_view>

namespace devservice {

// "pet-status", "pet_status", "petStatus" → "PetStatus"; keeps ASCII letters and digits only.
std::string PascalCase(std::string_view name);
// "PetStatus", "pet_status" → "petStatus"; a leading run of capitals is lowered ("URLPath" → "urlPath").
std::string CamelCase(std::string_view name);
// "in-stock" → "IN_STOCK".
std::string UpperSnake(std::string_view name);
// A name that cannot start an identifier gets a leading "_"; an empty one becomes `fallback`.
std::string EnsureIdentifier(std::string identifier, std::string_view fallback);

// The function name an operation gets without an operationId: GET /pets/{petId} → getPetsByPetId.
std::string DerivedOperationName(std::string_view method, std::string_view path);

// JSON Pointer escaping of one reference token ("~" → "~0", "/" → "~1").
std::string PointerToken(std::string_view token);

}  // namespace devservice
