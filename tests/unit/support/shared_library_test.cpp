/*
 * Checks loading a shared library by name and binding its symbols to typed function pointers. Open
 * gives a result whose error names the library that failed. Resolve fills pointers in call order,
 * and Resolved reports afterwards whether every lookup succeeded, naming the first symbol that was
 * missing.
 */
#include "support/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using support::SharedLibrary;

TEST(SharedLibrary, ResolvesFunctionsByName) {
  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message;
  std::size_t (*length)(const char*) = nullptr;
  // Resolve writes through the reference and reports nothing itself; whether it worked is read
  // later from Resolved.
  libc->Resolve("strlen", length);
  ASSERT_TRUE(libc->Resolved());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("nimbra"), 6u);
}

TEST(SharedLibrary, TheFirstMissingSymbolIsKeptAndLaterOnesAreSkipped) {
  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc);
  void (*missing)() = nullptr;
  std::size_t (*length)(const char*) = nullptr;
  libc->Resolve("no_such_function_in_libc", missing);
  libc->Resolve("strlen", length);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(length, nullptr);  // not resolved once a symbol is missing
  const auto resolved = libc->Resolved();
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message.find("no_such_function_in_libc"), std::string::npos) << resolved.error().message;
}

TEST(SharedLibrary, ALibraryThatCannotBeOpenedSaysWhich) {
  const auto missing = SharedLibrary::Open("libnimbra-does-not-exist.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libnimbra-does-not-exist.so.9"), std::string::npos) << missing.error().message;
}

}  // namespace
