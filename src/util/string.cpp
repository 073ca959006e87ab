#include <util/string.h>

#include <util/check.h>

#include <algorithm>
#include <regex>

std::string LowercaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = LowercaseAscii(c);
    return out;
}

std::string UppercaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = UppercaseAscii(c);
    return out;
}

std::string CapitalizeFirst(std::string text)
{
    if (!text.empty()) text[0] = UppercaseAscii(text[0]);
    return text;
}

std::string_view TrimStringView(std::string_view text, std::string_view pattern)
{
    const auto front = text.find_first_not_of(pattern);
    if (front == std::string_view::npos) return {};
    const auto back = text.find_last_not_of(pattern);
    return text.substr(front, back - front + 1);
}

std::string TrimString(std::string_view text, std::string_view pattern)
{
    return std::string(TrimStringView(text, pattern));
}

bool ContainsNoNUL(std::string_view text) noexcept
{
    return text.find('\0') == std::string_view::npos;
}

std::vector<std::span<const char>> SplitToSpans(std::span<const char> text, std::string_view separators)
{
    std::vector<std::span<const char>> pieces;
    std::size_t start{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (separators.find(text[i]) != std::string_view::npos) {
            pieces.push_back(text.subspan(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.subspan(start));
    return pieces;
}

std::vector<std::string> SplitToStrings(std::string_view text, std::string_view separators)
{
    std::vector<std::string> pieces;
    for (const auto piece : SplitToSpans(text, separators)) {
        pieces.emplace_back(piece.begin(), piece.end());
    }
    return pieces;
}

std::vector<std::string> SplitToStrings(std::string_view text, char separator)
{
    return SplitToStrings(text, std::string_view{&separator, 1});
}

void ReplaceAllMatches(std::string& text, const std::string& search, std::string_view substitute)
{
    if (search.empty()) return;
    const std::regex re{search, std::regex::ECMAScript};
    std::string out;
    auto tail_begin = text.cbegin();
    for (auto it = std::sregex_iterator(text.cbegin(), text.cend(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out.append(tail_begin, m[0].first);
        out.append(substitute);
        tail_begin = m[0].second;
    }
    out.append(tail_begin, text.cend());
    text = std::move(out);
}

std::string WrapParagraph(std::string_view text, std::size_t width, std::size_t indent)
{
    Assert(width >= indent);
    constexpr std::string_view BREAKS{" \n"};
    std::string out;
    std::size_t ptr{0};
    std::size_t indented{0};
    while (ptr < text.size()) {
        std::size_t line_end = text.find('\n', ptr);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::size_t room = width - indented;
        if (line_end - ptr <= room) {
            // The whole line fits: copy it together with its line feed, which returns to the margin.
            const std::size_t next = std::min(line_end + 1, text.size());
            out.append(text.substr(ptr, next - ptr));
            ptr = next;
            indented = 0;
            continue;
        }
        // Here ptr + room < line_end <= text.size(), so the search start is inside the text.
        std::size_t brk = text.find_last_of(BREAKS, ptr + room);
        if (brk == std::string_view::npos || brk < ptr) {
            // A word longer than the room stays whole: break after it.
            brk = text.find_first_of(BREAKS, ptr);
            if (brk == std::string_view::npos) {
                out.append(text.substr(ptr));
                break;
            }
        }
        out.append(text.substr(ptr, brk - ptr));
        out.push_back('\n');
        if (text[brk] == '\n') {
            indented = 0;
        } else {
            out.append(indent, ' ');
            indented = indent;
        }
        ptr = brk + 1;
    }
    return out;
}
