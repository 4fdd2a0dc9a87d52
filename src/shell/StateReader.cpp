#include "shell/StateReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vesk
{
namespace
{

constexpr std::uint32_t kMagic = 0x21324356;
constexpr std::size_t kHeaderBytes = 8;

// Far above anything the plug-in writes (45 parameters, values like "-23.39999961853027"),
// far below anything that costs real time or memory.
constexpr std::size_t kMaxEntries = 1024;
constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kMaxNumberLength = 40;
constexpr std::size_t kMaxExponentDigits = 3;

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

char lower (char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

bool isIdChar (char c) noexcept
{
    return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
}

/** Forward-only reading position: every call moves on or fails, so a read is linear in the text. */
class Cursor
{
public:
    explicit Cursor (std::string_view textToRead) : text (textToRead) {}

    bool atEnd() const noexcept { return pos >= text.size(); }
    char peek() const noexcept { return atEnd() ? '\0' : text[pos]; }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpace (text[pos]))
            ++pos;
    }

    bool startsWith (std::string_view literal) const noexcept { return text.substr (pos, literal.size()) == literal; }

    /** Consumes literal if the text continues with it. */
    bool take (std::string_view literal) noexcept
    {
        if (! startsWith (literal))
            return false;
        pos += literal.size();
        return true;
    }

    /** Consumes the longest run of characters that pass accept, up to maxLength + 1 of them. */
    template <typename Accept>
    std::string_view takeWhile (Accept accept, std::size_t maxLength) noexcept
    {
        const auto start = pos;
        while (! atEnd() && accept (text[pos]) && pos - start <= maxLength)
            ++pos;
        return text.substr (start, pos - start);
    }

private:
    std::string_view text;
    std::size_t pos = 0;
};

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower (a[i]) != lower (b[i]))
            return false;
    return true;
}

/** A decimal number as the framework prints doubles: optional sign, digits with an optional
    fraction, an optional exponent of at most three digits. Nothing else (no "nan", "inf",
    hex, spaces), and the result must be finite. */
std::optional<double> readNumber (std::string_view text)
{
    if (text.empty() || text.size() > kMaxNumberLength)
        return std::nullopt;

    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && isDigit (text[i]))
        ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        while (i < text.size() && isDigit (text[i]))
            ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit (text[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0 || exponentDigits > kMaxExponentDigits)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;

    // from_chars takes no leading '+' and, unlike strtod, ignores the locale.
    const auto* first = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0.0;
    const auto [end, error] = std::from_chars (first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** name = "..." or name = '...'; the value may hold no markup characters. */
bool readAttribute (Cursor& in, std::string_view& name, std::string_view& value)
{
    name = in.takeWhile (isIdChar, kMaxIdLength);
    if (name.empty() || name.size() > kMaxIdLength)
        return false;
    in.skipSpace();
    if (! in.take ("="))
        return false;
    in.skipSpace();
    const char quote = in.peek();
    if (quote != '"' && quote != '\'')
        return false;
    in.take (std::string_view (&quote, 1));
    value = in.takeWhile ([quote] (char c) { return c != quote && c != '<' && c != '>' && c != '&' && c != '\0'; },
                          kMaxNumberLength + kMaxIdLength);
    return value.size() <= kMaxNumberLength + kMaxIdLength && in.take (std::string_view (&quote, 1));
}

/** <PARAM id="..." value="..."/> with the two attributes in either order, or <PARAM id="..."/>;
    nothing else. */
std::optional<StateEntry> readParam (Cursor& in)
{
    if (! in.take ("<PARAM"))
        return std::nullopt;

    // Each turn takes one attribute or the end of the element; a third attribute is always a
    // repeated or unknown one, so this runs at most three times.
    std::optional<std::string_view> id, valueText;
    for (;;)
    {
        const bool separated = isSpace (in.peek());
        in.skipSpace();
        if (in.take ("/>"))
            break;
        std::string_view name, value;
        if (! separated || ! readAttribute (in, name, value))
            return std::nullopt;
        auto* slot = name == "id" ? &id : name == "value" ? &valueText : nullptr;
        if (slot == nullptr || slot->has_value())
            return std::nullopt;
        *slot = value;
    }

    if (! id || id->empty() || id->size() > kMaxIdLength)
        return std::nullopt;
    for (const char c : *id)
        if (! isIdChar (c))
            return std::nullopt;

    StateEntry entry { std::string (*id), std::nullopt };
    if (valueText)
    {
        entry.value = readNumber (*valueText);
        if (! entry.value)
            return std::nullopt;
    }
    return entry;
}

/** <?xml ... ?> in plain printable ASCII. */
bool skipDeclaration (Cursor& in)
{
    if (! in.take ("<?xml") || ! isSpace (in.peek()))
        return false;
    // The run stops at the first '?', which must then close the declaration.
    in.takeWhile ([] (char c) { return c != '?' && c != '<' && c != '>' && (isSpace (c) || (c > ' ' && c < 0x7f)); },
                  256);
    return in.take ("?>");
}

} // namespace

std::optional<std::vector<StateEntry>> readStateText (std::string_view text, std::string_view rootName)
{
    // The text ends at an embedded zero byte.
    if (const auto zero = text.find ('\0'); zero != std::string_view::npos)
        text = text.substr (0, zero);

    Cursor in (text);
    in.skipSpace();
    if (in.startsWith ("<?") && ! skipDeclaration (in))
        return std::nullopt;
    in.skipSpace();

    if (! in.take ("<"))
        return std::nullopt;
    const auto root = in.takeWhile (isIdChar, rootName.size());
    if (! equalsIgnoringCase (root, rootName))
        return std::nullopt;
    in.skipSpace();

    std::vector<StateEntry> entries;
    if (! in.take ("/>"))
    {
        if (! in.take (">"))
            return std::nullopt;
        for (in.skipSpace(); ! in.take ("</"); in.skipSpace())
        {
            auto entry = readParam (in);
            if (! entry || entries.size() == kMaxEntries)
                return std::nullopt;
            entries.push_back (std::move (*entry));
        }
        const auto closing = in.takeWhile (isIdChar, rootName.size());
        in.skipSpace();
        if (! equalsIgnoringCase (closing, rootName) || ! in.take (">"))
            return std::nullopt;
    }

    in.skipSpace();
    if (! in.atEnd())
        return std::nullopt;
    return entries;
}

std::optional<std::vector<StateEntry>> readStateBlock (const void* data, std::size_t size, std::string_view rootName)
{
    if (data == nullptr || size < kHeaderBytes + 1)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto word = [bytes] (std::size_t at) {
        return static_cast<std::uint32_t> (bytes[at]) | (static_cast<std::uint32_t> (bytes[at + 1]) << 8)
               | (static_cast<std::uint32_t> (bytes[at + 2]) << 16) | (static_cast<std::uint32_t> (bytes[at + 3]) << 24);
    };
    if (word (0) != kMagic)
        return std::nullopt;

    // The length is signed: zero or negative means there is nothing to read.
    const auto lengthWord = word (4);
    if (lengthWord == 0 || lengthWord > 0x7fffffffu)
        return std::nullopt;
    const auto available = std::min<std::size_t> (lengthWord, size - kHeaderBytes);

    return readStateText (std::string_view (reinterpret_cast<const char*> (bytes + kHeaderBytes), available), rootName);
}

} // namespace vesk
