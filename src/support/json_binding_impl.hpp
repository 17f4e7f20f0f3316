// Template definitions behind the record bindings of json.hpp (included at its end).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ascii.hpp"

namespace support::json {
namespace detail {

// What the heap grows by for one allocation of `bytes`: glibc's chunk, its header and alignment
// included.
constexpr std::size_t HeapCost(std::size_t bytes) {
  const std::size_t chunk = (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The heap that decoding one body may take: the parsed document and what the record's lists,
// maps and texts take beside it, counted allocation by allocation as they are made (a list is
// counted before it is allocated). Once an allocation does not fit, the budget is spent and the
// decoding stops.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit), left_(limit) {}
  // Whether an allocation of `bytes` fits; it is counted when it does.
  bool Take(std::size_t bytes) {
    const std::size_t cost = HeapCost(bytes);
    if (spent_ || cost > left_) {
      spent_ = true;
      return false;
    }
    left_ -= cost;
    return true;
  }
  // An allocation counted earlier was freed.
  void Give(std::size_t bytes) { left_ = std::min(limit_, left_ + HeapCost(bytes)); }
  // The heap of a text of `size` bytes beyond what the text's own object holds.
  bool TakeText(std::size_t size) { return size < sizeof(std::string) / 2 || Take(size + 1); }
  bool Spent() const { return spent_; }
  std::size_t Limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t left_;
  bool spent_ = false;
};

// The budget of a body of `size` bytes: 8 times its size, and never less than 2 MiB, so that a
// small document whose tree takes many times its text (short keys, deep nesting: "[]" is 64
// bytes of tree) always decodes.
inline constexpr std::size_t kDecodeMemoryFactor = 8;
inline constexpr std::size_t kDecodeMemoryFloor = 2 * 1024 * 1024;
constexpr std::size_t DecodeMemoryLimit(std::size_t size) {
  return size > kDecodeMemoryFloor / kDecodeMemoryFactor ? size * kDecodeMemoryFactor : kDecodeMemoryFloor;
}

// The error of a body whose decoding ran out of its budget.
Error TooLargeToDecode(std::size_t size, std::size_t limit);

// The document with its object keys in body order, so that the first mismatch reported is
// the first in the body. With a budget, the document's allocations are counted against it.
Expected<nlohmann::ordered_json> ParseOrdered(std::string_view text, MemoryBudget* budget = nullptr);

template <class T>
concept BoundRecord = requires {
  Binding<T>::name;
  Binding<T>::fields;
};

template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};

template <class T>
struct IsOptionalVector : std::false_type {};
template <class X>
struct IsOptionalVector<std::optional<std::vector<X>>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class X, class C, class A>
struct IsStringMap<std::map<std::string, X, C, A>> : std::true_type {};

template <class J>
concept AnyJson = std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>;

// The type as decoding errors name it.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "uint64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "interface {}";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsOptionalVector<T>::value) {
    return "[]" + TypeName<typename T::value_type::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (BoundRecord<T>) {
    return std::string(Binding<T>::name);
  } else {
    static_assert(sizeof(T) == 0, "member type without a JSON form");
  }
}

// Where decoding is, and the first mismatch met.
struct DecodeState {
  std::optional<Error> first;
  std::vector<std::string_view> path;  // keys from the outermost record
  std::string_view record;             // the record that holds the field being decoded
  MemoryBudget* budget = nullptr;      // none: decoding takes what it needs

  // Whether an allocation of `bytes` fits the budget; false stops the decoding.
  bool Take(std::size_t bytes) { return budget == nullptr || budget->Take(bytes); }
  bool TakeText(std::size_t size) { return budget == nullptr || budget->TakeText(size); }
  bool Stopped() const { return budget != nullptr && budget->Spent(); }

  void Mismatch(const std::string& kind, const std::string& type) {
    if (first) return;
    std::string where;
    if (record.empty()) {
      first = Error("json: cannot unmarshal " + kind + " into value of type " + type);
      return;
    }
    where.append(record);
    for (const auto& key : path) {
      where.push_back('.');
      where.append(key);
    }
    first = Error("json: cannot unmarshal " + kind + " into field " + where + " of type " + type);
  }
};

template <AnyJson J>
std::string KindOf(const J& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// "number 2.5": a number that does not fit an integer field, in its JSON form.
template <AnyJson J>
std::string NumberKind(const J& v) {
  Writer w;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    w.Int(v.template get<std::int64_t>());
  } else if (v.is_number_unsigned()) {
    w.Uint(v.template get<std::uint64_t>());
  } else {
    w.Double(v.template get<double>());
  }
  return "number " + w.str();
}

// One entry of a std::map<std::string, X>: the tree node around the key and its value.
template <class X>
constexpr std::size_t MapNodeSize() {
  return 4 * sizeof(void*) + sizeof(std::pair<const std::string, X>);
}

// A scalar copied into `to`, its allocation counted; false when it is past the budget.
template <AnyJson J>
bool CopyScalar(const J& from, nlohmann::json& to, DecodeState& state) {
  if (from.is_string()) {
    const auto& text = from.template get_ref<const std::string&>();
    if (!state.Take(sizeof(std::string)) || !state.TakeText(text.size())) return false;
    to = text;
  } else if (from.is_boolean()) {
    to = from.template get<bool>();
  } else if (from.is_number_unsigned()) {
    to = from.template get<std::uint64_t>();
  } else if (from.is_number_integer()) {
    to = from.template get<std::int64_t>();
  } else if (from.is_number_float()) {
    to = from.template get<double>();
  }
  return true;
}

// The value as a plain tree, its allocations counted. A value past the budget gives null and
// leaves the state stopped, so the caller drops what came back. Nesting is followed on an
// explicit stack, as the reader keeps it: a tree as deep as the reader accepts is copied without
// a call per level.
template <AnyJson J>
nlohmann::json ToDom(const J& v, DecodeState& state) {
  if constexpr (std::is_same_v<J, nlohmann::json>) {
    return v;  // a tree parsed by the caller: no budget
  } else {
    struct Open {
      const J* from;
      typename J::const_iterator next;
      nlohmann::json* to;
    };
    std::vector<Open> open;
    nlohmann::json root;
    const J* pending = &v;
    nlohmann::json* slot = &root;
    for (;;) {
      if (pending != nullptr) {
        const J& from = *pending;
        pending = nullptr;
        if (from.is_object()) {
          if (!state.Take(sizeof(nlohmann::json::object_t))) return nullptr;
          *slot = nlohmann::json::object();
          open.push_back(Open{&from, from.cbegin(), slot});
        } else if (from.is_array()) {
          if (!state.Take(sizeof(nlohmann::json::array_t)) || !state.Take(from.size() * sizeof(nlohmann::json))) {
            return nullptr;
          }
          *slot = nlohmann::json::array();
          // Reserved whole: the elements filled below stay where they are.
          slot->template get_ref<nlohmann::json::array_t&>().reserve(from.size());
          open.push_back(Open{&from, from.cbegin(), slot});
        } else if (!CopyScalar(from, *slot, state)) {
          return nullptr;
        }
      }
      if (open.empty()) return root;
      Open& top = open.back();
      if (top.next == top.from->cend()) {
        open.pop_back();
        continue;
      }
      if (top.from->is_object()) {
        const auto& key = top.next.key();
        if (!state.Take(MapNodeSize<nlohmann::json>()) || !state.TakeText(key.size())) return nullptr;
        slot = &(*top.to)[key];
      } else {
        top.to->push_back(nullptr);
        slot = &top.to->back();
      }
      pending = &*top.next;
      ++top.next;
    }
  }
}

template <AnyJson J, class T>
void Decode(const J& v, T& out, DecodeState& state);

template <class R>
constexpr std::size_t FieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Binding<R>::fields)>>;
}

// The field for a body key: exactly that key, else the first equal to it ignoring ASCII case.
template <class R>
std::size_t FindField(std::string_view key) {
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                               Binding<R>::fields);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (support::EqualsIgnoreAsciiCase(keys[i], key)) return i;
  }
  return keys.size();
}

template <AnyJson J, class R>
void DecodeRecord(const J& object, R& record, DecodeState& state) {
  const std::string_view outer = state.record;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::size_t index = FindField<R>(it.key());
    if (index >= FieldCount<R>()) continue;  // unknown keys are ignored
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (i++ != index) return;
                state.record = Binding<R>::name;
                state.path.push_back(field.key);
                Decode(it.value(), record.*(field.member), state);
                state.path.pop_back();
              }(),
              ...);
        },
        Binding<R>::fields);
  }
  state.record = outer;
}

template <class T, AnyJson J>
void DecodeInteger(const J& v, T& out, DecodeState& state) {
  if (!v.is_number()) return state.Mismatch(KindOf(v), TypeName<T>());
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(u);
      return;
    }
  } else if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return;
      }
    } else {
      if (i >= 0) {
        out = static_cast<T>(i);
        return;
      }
    }
  }
  state.Mismatch(NumberKind(v), TypeName<T>());
}

template <AnyJson J, class T>
void Decode(const J& v, T& out, DecodeState& state) {
  if (v.is_null() || state.Stopped()) return;  // null leaves the member as it was
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return state.Mismatch(KindOf(v), TypeName<T>());
    const auto& text = v.template get_ref<const std::string&>();
    if (!state.TakeText(text.size())) return;
    out = text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return state.Mismatch(KindOf(v), TypeName<T>());
    out = v.template get<bool>();
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t> ||
                       std::is_same_v<T, std::uint64_t>) {
    DecodeInteger<T>(v, out, state);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return state.Mismatch(KindOf(v), TypeName<T>());
    out = v.template get<double>();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    nlohmann::json dom = ToDom(v, state);
    if (!state.Stopped()) out = std::move(dom);
  } else if constexpr (IsVector<T>::value || IsOptionalVector<T>::value) {
    if (!v.is_array()) return state.Mismatch(KindOf(v), TypeName<T>());
    std::conditional_t<IsVector<T>::value, T, typename T::value_type> list;
    using Item = typename decltype(list)::value_type;
    // Counted before it is made: a long list of small elements makes large records.
    if (!state.Take(v.size() * sizeof(Item))) return;
    list.reserve(v.size());
    for (const auto& element : v) {
      Item item{};
      Decode(element, item, state);
      if (state.Stopped()) return;
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (IsStringMap<T>::value) {
    if (!v.is_object()) return state.Mismatch(KindOf(v), TypeName<T>());
    // entries are added to what the map holds; each named entry is decoded afresh
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!state.Take(MapNodeSize<typename T::mapped_type>()) || !state.TakeText(it.key().size())) return;
      typename T::mapped_type element{};
      Decode(it.value(), element, state);
      if (state.Stopped()) return;
      out[it.key()] = std::move(element);
    }
  } else if constexpr (BoundRecord<T>) {
    if (!v.is_object()) return state.Mismatch(KindOf(v), TypeName<T>());
    DecodeRecord(v, out, state);
  } else {
    static_assert(sizeof(T) == 0, "member type without a JSON form");
  }
}

template <class T>
bool IsEmptyMember(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v.is_null();
  } else if constexpr (IsOptionalVector<T>::value) {
    return !v || v->empty();
  } else {
    return false;  // records are never left out
  }
}

template <class T>
void WriteMember(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) {
    w.Int(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.Double(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.Json(v);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteMember(w, e);
    w.EndArray();
  } else if constexpr (IsOptionalVector<T>::value) {
    if (!v) {
      w.Null();
    } else {
      WriteMember(w, *v);
    }
  } else if constexpr (IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, e] : v) {
      w.Key(key);
      WriteMember(w, e);
    }
    w.EndObject();
  } else if constexpr (BoundRecord<T>) {
    w.BeginObject();
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                const auto& member = v.*(field.member);
                if (field.omitEmpty && IsEmptyMember(member)) return;
                w.Key(field.key);
                WriteMember(w, member);
              }(),
              ...);
        },
        Binding<T>::fields);
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "member type without a JSON form");
  }
}

template <AnyJson J, class R>
Status DecodeTop(const J& value, R& record, MemoryBudget* budget = nullptr) {
  DecodeState state;
  state.budget = budget;
  Decode(value, record, state);
  if (state.first) return std::unexpected(*state.first);
  return {};
}

}  // namespace detail

template <class R>
Status DecodeInto(std::string_view body, R& record, MemoryBound bound) {
  detail::MemoryBudget budget(detail::DecodeMemoryLimit(body.size()));
  detail::MemoryBudget* counted = bound == MemoryBound::None ? nullptr : &budget;
  auto value = detail::ParseOrdered(body, counted);
  if (!value) return std::unexpected(value.error());
  const Status decoded = detail::DecodeTop(*value, record, counted);
  if (budget.Spent()) return std::unexpected(detail::TooLargeToDecode(body.size(), budget.Limit()));
  return decoded;
}

template <class R>
Status DecodeValueInto(const nlohmann::json& value, R& record) {
  return detail::DecodeTop(value, record);
}

template <class R>
void Write(Writer& writer, const R& record) {
  detail::WriteMember(writer, record);
}

template <class R>
std::string Encode(const R& record, WriteOptions options) {
  Writer writer(options);
  detail::WriteMember(writer, record);
  return writer.str();
}

}  // namespace support::json
