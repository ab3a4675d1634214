#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text rules of a sectioned key=value profile file, as the classic
// private-profile functions apply them:
// - a section line holds its name in square brackets; a key line holds the
//   key, an equals sign and the value;
// - section and key names match without regard to case; blanks around names
//   and values do not count;
// - LF and CRLF line ends both read; a UTF-8 byte-order mark before the
//   first line is skipped, and kept by a write;
// - the first matching section and the first matching key win.
namespace profile {

// The key's value, or nothing when the section or the key is missing.
std::optional<std::string> findValue(std::string_view text, std::string_view section, std::string_view key);

// The text with the key set to the value: its line rewritten, or the key
// added at the end of its section, or the section added at the end of the
// text. Every other line stays exactly as it was. Nothing when a name or the
// value cannot be written (an empty name, a line break, a "]" in a section
// name or an "=" in a key).
std::optional<std::string> withValue(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view value);

} // namespace profile
