// Texts built from pieces: the one way the assistant joins a message, a log
// line or an error text.
//
// A message constant is one text, named `...Text`, and where it takes values
// (a path, a bundle identifier, a count) it holds "{}" for each, in order:
//   constexpr std::string_view migratingText = "Migrating from {} to {}";
//   log.write(formatted(migratingText, source, target));
// Pieces are strings, string views, C strings, single characters and paths
// (their native text, as they are: a text that shows a name to the user
// passes shownName/shownPath, base/shown_name.h). Integers are written in decimal.
#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvo {

namespace detail {

inline void appendPiece(std::string& out, std::string_view piece) { out += piece; }
inline void appendPiece(std::string& out, const char* piece) { out += piece; }
inline void appendPiece(std::string& out, const std::string& piece) { out += piece; }
inline void appendPiece(std::string& out, char piece) { out += piece; }
inline void appendPiece(std::string& out, const std::filesystem::path& piece) {
  out += piece.native();
}
template <std::integral Number>
requires(!std::same_as<Number, char> &&
         !std::same_as<Number, bool>) void appendPiece(std::string& out, Number piece) {
  out += std::to_string(piece);
}

}  // namespace detail

// The pieces one after another.
template <typename... Pieces>
std::string joined(const Pieces&... pieces) {
  std::string out;
  (detail::appendPiece(out, pieces), ...);
  return out;
}

// `text` with each "{}" replaced by the next value, in order. A value's own
// "{}" is not looked at again. Values beyond the slots are left out; slots
// beyond the values stay "{}", so that a mismatch shows in the text.
template <typename... Values>
std::string formatted(std::string_view text, const Values&... values) {
  std::string out;
  out.reserve(text.size() + 16 * sizeof...(Values));
  std::size_t from = 0;
  auto next = [&](const auto& value) {
    const std::size_t slot = text.find("{}", from);
    if (slot == std::string_view::npos) return;
    out.append(text.substr(from, slot - from));
    detail::appendPiece(out, value);
    from = slot + 2;
  };
  (next(values), ...);
  out.append(text.substr(from));
  return out;
}

}  // namespace tarvo
