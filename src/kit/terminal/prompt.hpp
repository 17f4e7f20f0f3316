// Questions asked on the terminal: a single value with its default, or a numbered choice,
// answered on one line of the UI's input and converted into the caller's variable.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "support/error.hpp"
#include "support/io.hpp"
#include "support/value.hpp"

namespace kit::terminal {

inline const support::Error ErrInputEmpty("input is empty");
inline const support::Error ErrInputNotNumber("input is not a number");
inline const support::Error ErrInputNotFloatNumber("input is not a floating point number");
inline const support::Error ErrInputNotBool("input must be 'y', 'n', 'yes' or 'no'");
inline const support::Error ErrInputOutOfRange("input is out of range");

// A caller's check of an answer: an error when the answer is not acceptable.
using ValidateFunc = std::function<support::Status(const std::string& answer)>;

struct PromptOptions {
  bool Required = false;     // an empty answer is not accepted
  bool HideInput = false;    // the answer is not echoed (passwords)
  bool HideDefault = false;  // the variable's current value is not shown as the default
  bool NoLoop = false;       // a bad or missing answer is returned as an error, not asked again
  terminal::ValidateFunc ValidateFunc = nullptr;  // may be empty
};

namespace detail {
// Answer conversions; the bounds are those of the variable's type.
support::Expected<bool> ParseBoolAnswer(const std::string& answer);
support::Expected<std::int64_t> ParseSignedAnswer(const std::string& answer, std::int64_t min, std::int64_t max);
support::Expected<std::uint64_t> ParseUnsignedAnswer(const std::string& answer, std::uint64_t max);
support::Expected<double> ParseFloatAnswer(const std::string& answer, bool singlePrecision);
double ShortestFloat32(float value);  // the double that prints as the float's shortest form
std::string UnknownTypeName(const std::type_info& type);

template <class T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                  !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                                  !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                                  !std::is_same_v<T, long double>;

// The type's name as the platform writes it: "bool", "int8" ... "uint64", "float32", "float64", "string".
template <class T>
std::string KindName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_floating_point_v<T> && kIsNumber<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (kIsNumber<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_same_v<T, std::any>) {
    return "interface {}";
  } else {
    return UnknownTypeName(typeid(T));
  }
}
}  // namespace detail

// The caller's variable that receives an answer: a bool, an integer or floating-point number of
// any width, a std::string, or a std::any holding one of these (its value is replaced).
class Destination {
 public:
  enum class Kind { Nil, Bool, Number, String, Dynamic, Unknown };

  Destination(std::nullptr_t) : typeName_("<nil>") {}
  template <class T>
  Destination(T* variable);

  Kind kind() const { return kind_; }
  const std::string& TypeName() const { return typeName_; }  // as %T shows it: "*int64", "*string"
  support::Value Current() const { return current_(); }
  // Converts the answer and stores it; the variable is untouched on failure.
  support::Status Assign(const std::string& answer) const { return assign_(answer); }
  std::string* text() const { return text_; }  // the std::string variable, if that is what it is
  std::any* dynamic() const { return any_; }

 private:
  Kind kind_ = Kind::Nil;
  std::string typeName_;
  std::function<support::Value()> current_;
  std::function<support::Status(const std::string&)> assign_;
  std::string* text_ = nullptr;
  std::any* any_ = nullptr;
};

class Prompt {
 public:
  // A single-value prompt when `choices` is empty, else a choice prompt. Nothing is asked yet.
  Prompt(std::string message, std::vector<std::string> choices, PromptOptions options, support::Reader& reader,
         support::Writer& writer);

  // Asks until an acceptable answer is stored in the destination, or returns the error that
  // ends the dialogue: a bad destination, a failed read (end of input included), or, with
  // NoLoop, the answer's error. An empty answer without Required keeps the current value.
  support::Status Resolve(const Destination& destination);

 private:
  support::Status resolveValue(const Destination& destination);
  support::Status resolveChoice(const Destination& destination);
  support::Expected<std::string> readAnswer(const std::string& question);

  std::string message_;
  std::vector<std::string> choices_;
  PromptOptions options_;
  support::Reader& reader_;
  support::Writer& writer_;
};

// One line read a byte at a time up to "\n", which is dropped, with surrounding white space
// removed ("\r" included). The end of input before "\n" is the error "EOF"; the partial line is lost.
support::Expected<std::string> ReadLine(support::Reader& reader);

// One line typed on the terminal behind the reader with echo off, returned as typed. The
// terminal's state is put back however the read ends; an interrupt (SIGINT, SIGTERM) during
// the read puts it back and ends the process with status 2: the signal path, an edge of the
// program by contract.
support::Expected<std::string> ReadLineWithoutEcho(support::Reader& reader);

template <class T>
Destination::Destination(T* variable) {
  typeName_ = "*" + detail::KindName<std::remove_cv_t<T>>();
  if (variable == nullptr) return;  // Kind::Nil
  if constexpr (std::is_const_v<T>) {
    kind_ = Kind::Unknown;  // nothing can be stored into it
  } else if constexpr (std::is_same_v<T, bool>) {
    kind_ = Kind::Bool;
    current_ = [variable] { return support::Value(*variable); };
    assign_ = [variable](const std::string& answer) -> support::Status {
      auto value = detail::ParseBoolAnswer(answer);
      if (!value) return std::unexpected(value.error());
      *variable = *value;
      return {};
    };
  } else if constexpr (std::is_same_v<T, std::string>) {
    kind_ = Kind::String;
    text_ = variable;
    current_ = [variable] { return support::Value(*variable); };
    assign_ = [variable](const std::string& answer) -> support::Status {
      *variable = answer;
      return {};
    };
  } else if constexpr (std::is_same_v<T, std::any>) {
    kind_ = Kind::Dynamic;
    any_ = variable;
  } else if constexpr (detail::kIsNumber<T> && std::is_floating_point_v<T>) {
    kind_ = Kind::Number;
    current_ = [variable] {
      if constexpr (sizeof(T) == 4) return support::Value(detail::ShortestFloat32(*variable));
      return support::Value(static_cast<double>(*variable));
    };
    assign_ = [variable](const std::string& answer) -> support::Status {
      auto value = detail::ParseFloatAnswer(answer, sizeof(T) == 4);
      if (!value) return std::unexpected(value.error());
      *variable = static_cast<T>(*value);
      return {};
    };
  } else if constexpr (detail::kIsNumber<T> && std::is_signed_v<T>) {
    kind_ = Kind::Number;
    current_ = [variable] { return support::Value(static_cast<long long>(*variable)); };
    assign_ = [variable](const std::string& answer) -> support::Status {
      auto value = detail::ParseSignedAnswer(answer, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!value) return std::unexpected(value.error());
      *variable = static_cast<T>(*value);
      return {};
    };
  } else if constexpr (detail::kIsNumber<T>) {
    kind_ = Kind::Number;
    current_ = [variable] { return support::Value(static_cast<unsigned long long>(*variable)); };
    assign_ = [variable](const std::string& answer) -> support::Status {
      auto value = detail::ParseUnsignedAnswer(answer, std::numeric_limits<T>::max());
      if (!value) return std::unexpected(value.error());
      *variable = static_cast<T>(*value);
      return {};
    };
  } else {
    kind_ = Kind::Unknown;
  }
}

}  // namespace kit::terminal
