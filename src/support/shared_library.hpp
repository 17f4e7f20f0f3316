// A C library opened on first use instead of linked, and the functions taken from it by name.
// The executable links only what start-up needs; libcurl and libzip (with what they pull in)
// are opened by the code that first needs them.
#pragma once

#include <string>

#include "support/error.hpp"

namespace support {

class SharedLibrary {
 public:
  // Opens the library by its SONAME, every symbol bound now. The handle is never closed: the
  // library's global state lives until the process ends. Error: the loader's text, or
  // "<soname>: cannot be loaded".
  static Expected<SharedLibrary> Open(const char* soname);

  // Sets `slot` to the named function unless an earlier Resolve failed; the first failure is
  // kept ("<soname>: undefined symbol: <name>" when the loader gives no text).
  template <class Fn>
  void Resolve(const char* name, Fn& slot) {
    if (void* symbol = Symbol(name)) slot = reinterpret_cast<Fn>(symbol);
  }

  // The first failure of Resolve, if any.
  Status Resolved() const;

 private:
  SharedLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  void* Symbol(const char* name);

  void* handle_;
  const char* soname_;
  std::string error_;
};

}  // namespace support
