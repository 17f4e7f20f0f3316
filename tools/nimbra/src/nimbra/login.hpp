#pragma once
// `nimbra login`: a password grant at the platform's token service, then the Cloud Foundry file.

#include <expected>
#include <ostream>
#include <string>

#include "nimbra/cf_config.hpp"

namespace nimbra {

struct LoginRequest {
  std::string api;  // the API endpoint, such as http://127.0.0.1:PORT/api
  std::string username;
  std::string password;
  std::string org;    // "" : the only organisation, if there is exactly one
  std::string space;  // "" : the only space of the organisation, if there is exactly one
};

// Talks to the API and the token service and reports progress on `out`; the session to store.
std::expected<Session, std::string> LogIn(const LoginRequest& request, std::ostream& out);

}  // namespace nimbra
