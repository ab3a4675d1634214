// libFuzzer target for the profile text rules: any text reads without harm,
// and a write sets its key, keeps every other line and leaves every other key
// as it was.
//
// Input: section, key, value, a second section and key, then the file text,
// separated by NUL bytes. Missing parts take the program's own names.

#include "settings/ProfileText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string_view parts[5] = {"INTERVAL", "SEC", "20", "WINDOW", "HEIGHT"};
    for (std::string_view &part : parts) {
        const size_t nul = input.find('\0');
        if (nul == std::string_view::npos)
            break;
        part = input.substr(0, nul);
        input.remove_prefix(nul + 1);
    }
    const auto [section, key, value, otherSection, otherKey] = parts;
    const std::string_view text = input;

    const auto otherBefore = profile::findValue(text, otherSection, otherKey);
    const auto written = profile::withValue(text, section, key, value);
    if (!written)
        return 0;

    // The key reads back as written, and writing it again changes nothing.
    check(profile::findValue(*written, section, key) == std::string(trimmed(value)));
    check(profile::withValue(*written, section, key, value) == written);

    // Another key reads as before.
    if (!(sameName(section, otherSection) && sameName(key, otherKey)))
        check(profile::findValue(*written, otherSection, otherKey) == otherBefore);

    // The new text is the old one, or the old one with one line rewritten,
    // or with one or two lines put in at one place; nothing else moves.
    // A byte-order mark stays in front of the text, whatever line follows it.
    const auto withoutMark = [](std::string_view s) { return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s; };
    const std::vector<std::string_view> before = lines(withoutMark(text));
    const std::vector<std::string_view> after = lines(withoutMark(*written));
    size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    const auto tailsMatch = [&](size_t fromBefore, size_t fromAfter) {
        return before.size() - fromBefore == after.size() - fromAfter &&
               std::equal(before.begin() + long(fromBefore), before.end(), after.begin() + long(fromAfter));
    };
    const bool rewritten = same < before.size() && same < after.size() && tailsMatch(same + 1, same + 1);
    const bool inserted = (after.size() == before.size() + 1 && tailsMatch(same, same + 1)) ||
                          (after.size() == before.size() + 2 && tailsMatch(same, same + 2));
    check(before == after || rewritten || inserted);
    return 0;
}
