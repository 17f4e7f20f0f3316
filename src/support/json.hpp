// JSON for records: one binding per record type, reused for decoding and encoding.
//
// A record declares its fields once:
//
//   template <> struct support::json::Binding<SdkGenJob> {
//     static constexpr std::string_view name = "SdkGenJob";
//     static constexpr auto fields = std::tuple{
//         support::json::Field{"id", &SdkGenJob::ID},
//         support::json::Field{"url", &SdkGenJob::URL},
//         support::json::Field{"guid", &Quota::GUID, support::json::kOmitEmpty}};
//   };
//
// Member types: std::string, bool, int, std::int64_t, std::uint64_t, double, nlohmann::json
// (any value), std::vector<X> (encodes as [] when empty), std::optional<std::vector<X>>
// (nullopt encodes as null, an empty vector as []), std::map<std::string, X> (keys sorted when
// encoded; decoding adds to the entries it holds), and records with a Binding.
//
// Decoding rules, for every record:
//  1. a body that is not well-formed JSON leaves the record untouched and is an error;
//  2. a key matches the field with exactly that key, else one that differs only in letter case;
//  3. unknown keys are ignored; an absent key or null leaves the field as it was;
//  4. a value of the wrong JSON type (text for an integer, a number with a fraction for an
//     integer, an array for a text...) leaves that field, decoding goes on, and the first such
//     mismatch is the reported error;
//  5. only the fields present are overwritten; a list present in the body replaces the old one.
// Mismatch texts read "json: cannot unmarshal string into field SdkGenJob.id of type int".
// Decoding an answer may take at most 8 times its size in memory (2 MiB for a small one), the
// parsed document and the record's lists, maps and texts together: 3 MB of "{}," would otherwise
// make a million records. Past that it stops with "json: too large to decode: a 3000000-byte
// document may take at most 24000000 bytes of memory"; the record may keep part of what it got.
// A file of the user's own is read whatever it takes (MemoryBound::None).
// kOmitEmpty leaves out "", 0, false, null and empty lists and maps when encoding.
//
// Encoding writes keys in field order, escapes like the host platform: "<", ">", "&", U+2028 and
// U+2029 as \u003c \u003e \u0026 \u2028 \u2029, invalid UTF-8 as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace support::json {

struct WriteOptions {
  bool indent = false;               // one value per line
  std::string_view indentUnit = "  ";  // per level, when indenting
  bool escapeHTML = true;            // "<", ">", "&" as \u003c ...
};

// Streaming writer that keeps the order in which keys are written. Empty objects and arrays are
// written "{}" and "[]" even when indenting; no newline is added at the end.
class Writer {
 public:
  explicit Writer(WriteOptions options = {});
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(std::int64_t n);
  void Uint(std::uint64_t n);
  void Double(double d);  // shortest form that reads back the same; exponent form as the host platform
  void Bool(bool b);
  void Null();
  void Json(const nlohmann::json& value);  // a DOM value; object keys in ascending byte order
  const std::string& str() const { return out_; }

 private:
  // (implementation state; free to change)
  void BeforeValue();
  void closeContainer(char filled, char bracket);
  WriteOptions options_;
  std::string out_;
  std::string stack_;  // one entry per open container
  bool afterKey_ = false;
};

// A JSON text of the value, with the escapes above.
std::string Quote(std::string_view text, bool escapeHTML = true);

// Parses a whole document (white space around allowed). The error texts follow the host
// platform's wording ("unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value", ...).
Expected<nlohmann::json> Parse(std::string_view text);

// The character a JSON string's one-letter escape stands for ('\n' for the n of "\n"; the
// quote, backslash and slash for themselves); nullopt for "u" and every other letter.
constexpr std::optional<char> ShortEscape(char letter) {
  switch (letter) {
    case '"': case '\\': case '/': return letter;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// One "\u" escape of a JSON string, `at` at its first hexadecimal digit: the character's UTF-8
// bytes are appended to `out`. A high surrogate pairs with an escaped low half right after it
// ("\ud83d\ude00"); a half without its partner is U+FFFD, and an escape after a lone high half
// stands on its own. On success `at` is past what was read; on failure the error is the position
// of the first byte that is not a hexadecimal digit (the text's size when the text ends first).
std::expected<void, std::size_t> AppendUnicodeEscape(std::string_view text, std::size_t& at, std::string& out);

// Field descriptor of a Binding.
inline constexpr bool kOmitEmpty = true;
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitEmpty = false;
};
template <class R, class M>
Field(std::string_view, M R::*) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, M R::*, bool) -> Field<R, M>;

template <class R>
struct Binding;  // specialised per record

// Decodes a body into the record by the rules above.
enum class MemoryBound { EightTimesTheBody, None };
template <class R>
Status DecodeInto(std::string_view body, R& record, MemoryBound bound = MemoryBound::EightTimesTheBody);
// Decodes an already parsed value (rules 2 to 5); its keys are visited in ascending order.
template <class R>
Status DecodeValueInto(const nlohmann::json& value, R& record);
// Writes the record as an object, keys in field order (any member type above works too).
template <class R>
void Write(Writer& writer, const R& record);
template <class R>
std::string Encode(const R& record, WriteOptions options = {});

}  // namespace support::json

// Declares (PREFIX extern) or compiles (PREFIX empty) the four entry points of record R's binding.
// A record decoded in many files is declared extern next to its binding and compiled in one file:
// each file that decodes it would otherwise compile the whole decoder again. Use at global scope.
#define SDKGEN_JSON_CODEC(PREFIX, R)                                                                  \
  PREFIX template ::support::Status support::json::DecodeInto<R>(std::string_view, R&,                \
                                                                  support::json::MemoryBound);         \
  PREFIX template ::support::Status support::json::DecodeValueInto<R>(const nlohmann::json&, R&);     \
  PREFIX template std::string support::json::Encode<R>(const R&, support::json::WriteOptions);       \
  PREFIX template void support::json::Write<R>(support::json::Writer&, const R&)

#include "support/json_binding_impl.hpp"  // template definitions
