#include "LegacyXmlCheck.h"

#include "ValueTreeStreamReader.h"

#include <cstddef>
#include <new>
#include <unordered_set>

namespace talvor
{
namespace
{
// Walks XML text and accepts only the plain shape XmlElement writes: an optional declaration, one
// root element, elements with double-quoted attributes, text, comments and CDATA, and the five
// named or in-range numeric entities. JUCE's XML parser cannot be given anything else: it loops
// for ever on a processing instruction followed by text inside an element, expands the entities
// of a document type recursively and without limit, recurses once per nesting level, and carries
// on after errors in ways no check could follow. Every file XmlElement writes passes.
class PlainXmlChecker
{
public:
    explicit PlainXmlChecker (std::string_view textToCheck) noexcept : xml (textToCheck) {}

    bool isPlain()
    {
        skipSpace();

        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        if (! skipSpaceAndComments() || ! startsWith ("<") || ! readElement())
            return false;

        return skipSpaceAndComments() && position == xml.size();
    }

private:
    // JUCE's parser grows a text by exactly what each entity adds, so its cost is quadratic in the
    // entities of one attribute or text run; and ValueTree::fromXml sets each attribute with a
    // linear search of those before it. Plain archives need neither to be large.
    static constexpr int maxEntitiesPerRun = 4096;
    static constexpr int maxAttributesPerElement = 256;
    // Every element and attribute name becomes a JUCE Identifier, whose global pool is searched
    // linearly per new name: many distinct names cost quadratic time. An archive uses about 55.
    static constexpr size_t maxDistinctNames = 1024;
    // The root and its remnants; each element costs a few hundred bytes once parsed.
    static constexpr int maxElements = maxRemnants + 1;

    std::string_view xml;
    size_t position = 0;
    int depth = 0;
    int entitiesInRun = 0;
    int elements = 0;
    std::unordered_set<std::string_view> names;

    bool startsWith (std::string_view prefix) const noexcept
    {
        return xml.compare (position, prefix.size(), prefix) == 0;
    }

    char next() const noexcept { return position < xml.size() ? xml[position] : 0; }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool skipPast (std::string_view terminator) noexcept
    {
        const auto found = xml.find (terminator, position);

        if (found == std::string_view::npos)
            return false;

        position = found + terminator.size();
        return true;
    }

    bool skipSpace() noexcept
    {
        const auto start = position;

        while (isSpace (next()))
            ++position;

        return position > start;
    }

    bool skipSpaceAndComments() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool readName()
    {
        const auto start = position;

        while (isNameChar (next()))
            ++position;

        if (position == start)
            return false;

        names.insert (xml.substr (start, position - start));
        return names.size() <= maxDistinctNames;
    }

    // "&amp;" and its kin, or a character number from 1 to U+10FFFF.
    bool readEntity() noexcept
    {
        if (++entitiesInRun > maxEntitiesPerRun)
            return false;

        for (auto named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (startsWith (named))
            {
                position += std::string_view (named).size();
                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        position += 2;
        const bool hex = next() == 'x';
        position += hex ? 1 : 0;

        std::uint32_t code = 0;
        int digits = 0;

        for (;; ++position, ++digits)
        {
            const auto c = next();
            const int value = (c >= '0' && c <= '9') ? c - '0'
                            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;

            if (value < 0 || digits >= 7)
                break;

            code = code * (hex ? 16u : 10u) + (std::uint32_t) value;
        }

        if (next() != ';' || digits == 0 || code == 0 || code > 0x10ffff)
            return false;

        ++position;
        return true;
    }

    bool readAttributeValue() noexcept
    {
        if (next() != '"')
            return false;

        entitiesInRun = 0;

        for (++position; position < xml.size();)
        {
            const auto c = xml[position];

            if (c == '"')
            {
                ++position;
                return true;
            }

            if (c == '<' || c == '>')
                return false;

            if (c != '&')
                ++position;
            else if (! readEntity())
                return false;
        }

        return false;
    }

    // At a '<' that starts an element; reads up to and including its end tag.
    bool readElement()
    {
        ++position;

        if (++elements > maxElements)
            return false;

        if (! readName())
            return false;

        for (int attributes = 0;; ++attributes)
        {
            const bool spaced = skipSpace();

            if (startsWith ("/>"))
            {
                position += 2;
                return true;
            }

            if (next() == '>')
            {
                ++position;
                break;
            }

            if (! spaced || attributes >= maxAttributesPerElement || ! readName())
                return false;

            skipSpace();

            if (next() != '=')
                return false;

            ++position;
            skipSpace();

            if (! readAttributeValue())
                return false;
        }

        if (++depth > maxNestingDepth)
            return false;

        entitiesInRun = 0;

        for (;;)
        {
            const auto c = next();

            if (c == 0)
                return false;

            if (startsWith ("</"))
            {
                position += 2;

                if (! readName())
                    return false;

                skipSpace();

                if (next() != '>')
                    return false;

                ++position;
                --depth;
                return true;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (c == '<')
            {
                if (! readElement())
                    return false;

                entitiesInRun = 0;
            }
            else if (c == '&')
            {
                if (! readEntity())
                    return false;
            }
            else
            {
                ++position;
            }
        }
    }
};
} // namespace

bool isPlainXml (std::string_view text) noexcept
{
    try
    {
        return PlainXmlChecker (text).isPlain();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace talvor
