#include "settings/ProfileText.h"

#include <vector>

namespace profile {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One line of the text: its content and the line end that follows it.
struct Line {
    std::string_view content;
    std::string_view end; // "\n", "\r\n", or "\r" or "" for a last line without one
};

std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view content = text.substr(0, newline);
        std::string_view end = newline != std::string_view::npos ? text.substr(newline, 1) : std::string_view();
        // CRLF, or a CR that a cut-off CRLF file ends with.
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
            end = text.substr(content.size(), end.size() + 1);
        }
        lines.push_back({content, end});
        text.remove_prefix(content.size() + end.size());
    }
    return lines;
}

// The section name of a section line.
std::optional<std::string_view> sectionName(std::string_view content)
{
    const std::string_view line = trimmed(content);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const size_t close = line.find(']');
    return trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> keyLine(std::string_view content)
{
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))};
}

// Where a section's lines are: its header, and one past its last line.
struct SectionPlace {
    size_t header;
    size_t end;
};

std::optional<SectionPlace> findSection(const std::vector<Line> &lines, std::string_view section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i].content);
        if (!name || !sameName(*name, section))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && !sectionName(lines[end].content))
            ++end;
        return SectionPlace{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> findKey(const std::vector<Line> &lines, const SectionPlace &place, std::string_view key)
{
    for (size_t i = place.header + 1; i < place.end; ++i) {
        const auto line = keyLine(lines[i].content);
        if (line && sameName(line->key, key))
            return i;
    }
    return std::nullopt;
}

bool writable(std::string_view section, std::string_view key, std::string_view value)
{
    const auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    return !section.empty() && !key.empty() && !hasBreak(section) && !hasBreak(key) && !hasBreak(value) &&
           section.find(']') == std::string_view::npos && key.find('=') == std::string_view::npos &&
           key.front() != '[';
}

// Some editors begin a UTF-8 file with a byte-order mark. It is no part of
// the first line: reads skip it and writes keep it.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutMark(std::string_view text)
{
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    return text;
}

} // namespace

std::optional<std::string> findValue(std::string_view text, std::string_view section, std::string_view key)
{
    const std::vector<Line> lines = splitLines(withoutMark(text));
    const auto place = findSection(lines, trimmed(section));
    if (!place)
        return std::nullopt;
    const auto index = findKey(lines, *place, trimmed(key));
    if (!index)
        return std::nullopt;
    return std::string(keyLine(lines[*index].content)->value);
}

std::optional<std::string> withValue(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view value)
{
    section = trimmed(section);
    key = trimmed(key);
    value = trimmed(value);
    if (!writable(section, key, value))
        return std::nullopt;

    const std::string_view body = withoutMark(text);
    const std::vector<Line> lines = splitLines(body);
    // New lines end the way the text's lines already do.
    std::string_view eol = "\n";
    for (const Line &line : lines)
        if (line.end == "\r\n")
            eol = "\r\n";
    const std::string keyText = std::string(key) + "=" + std::string(value);

    std::string out(text.substr(0, text.size() - body.size()));
    out.reserve(text.size() + keyText.size() + section.size() + 8);
    const auto append = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            out.append(lines[i].content).append(lines[i].end);
    };
    // A last line without a line end gets one before anything follows it.
    const auto endLine = [&] {
        if (out.size() > text.size() - body.size() && out.back() != '\n')
            out.append(out.back() == '\r' ? "\n" : eol);
    };

    const auto place = findSection(lines, section);
    if (!place) {
        append(0, lines.size());
        endLine();
        out.append("[").append(section).append("]").append(eol).append(keyText).append(eol);
        return out;
    }
    if (const auto index = findKey(lines, *place, key)) {
        append(0, *index);
        out.append(keyText).append(lines[*index].end);
        append(*index + 1, lines.size());
        return out;
    }
    // After the section's last line that is not blank, so that blank lines
    // before the next section stay where they are.
    size_t after = place->header + 1;
    for (size_t i = place->header + 1; i < place->end; ++i)
        if (!trimmed(lines[i].content).empty())
            after = i + 1;
    append(0, after);
    endLine();
    out.append(keyText).append(eol);
    append(after, lines.size());
    return out;
}

} // namespace profile
