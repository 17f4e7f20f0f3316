/*
 * Loads a library with dlopen, resolves functions with dlsym and keeps the first failed lookup's
 * text in error_; after that failure Symbol returns null and Resolved reports it.
 */
#include "support/shared_library.hpp"

#include <dlfcn.h>

namespace support {

Expected<SharedLibrary> SharedLibrary::Open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    return Fail(text != nullptr ? text : std::string(soname) + ": cannot be loaded");
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::Symbol(const char* name) {
  // Once a lookup has failed, later lookups are skipped, so the first failure's text is the one
  // kept.
  if (!error_.empty()) return nullptr;
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    const char* text = ::dlerror();
    error_ = text != nullptr ? text : std::string(soname_) + ": undefined symbol: " + name;
  }
  return symbol;
}

Status SharedLibrary::Resolved() const {
  if (!error_.empty()) return Fail(error_);
  return {};
}

}  // namespace support
