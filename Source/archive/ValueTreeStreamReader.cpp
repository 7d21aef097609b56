#include "ValueTreeStreamReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvor
{
namespace
{
// A remnant carries 51 properties and an archive about 55 different names. Property lookups are
// linear and names go into JUCE's global string pool, so unbounded counts of either would let a
// damaged file take minutes to read.
constexpr int maxPropertiesPerTree = 256;
constexpr size_t maxDistinctNames = 1024;

// Value markers of the ValueTree stream form.
enum Marker : std::uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerUndefined = 9
};

// The byte structure String writes: a lead byte, then as many continuation bytes as it
// announces, all present and no zeros. String encodes any code point this way, surrogates and
// values above U+10FFFF included, so those pass. What must not pass is any other structure: JUCE
// steps over UTF-8 by the lead byte in some places and by the continuation bytes in others, and
// where the two disagree its XML parser reads past the end of the text.

class BoundedTreeReader
{
public:
    BoundedTreeReader (const void* data, size_t size, int childLimit) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), end (data != nullptr ? size : 0),
          maxChildren (std::max (0, childLimit))
    {
    }

    juce::ValueTree readWholeTree()
    {
        juce::ValueTree holder (holderType());

        // The file is exactly one tree: bytes after it mean a damaged count, not a spare field.
        if (! readTreeInto (holder, 0) || position != end)
            return {};

        auto tree = holder.getChild (0);
        holder.removeChild (0, nullptr);
        return tree;
    }

    bool cut = false; // children beyond maxChildren were skipped

private:
    // Smallest encodings: a property is a one-byte name, its zero and an empty value; a tree is a
    // one-byte type, its zero and two zero counts.
    static constexpr size_t minPropertyBytes = 3;
    static constexpr size_t minTreeBytes = 4;

    const std::uint8_t* bytes;
    size_t end;
    int maxChildren;
    size_t position = 0;
    std::unordered_map<std::string_view, juce::Identifier> namesSeen;

    size_t remaining() const noexcept { return end - position; }

    bool readCount (int& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = bytes[position++];
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        std::uint32_t magnitude = 0;

        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) bytes[position + i] << (8 * i);

        position += numBytes;

        if (magnitude > (std::uint32_t) INT_MAX)
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    bool readCountOf (int& result, size_t minBytesEach) noexcept
    {
        return readCount (result) && result >= 0 && (size_t) result <= remaining() / minBytesEach;
    }

    // A type or property name: non-empty UTF-8 up to a zero byte. Skipped (result null), the name
    // is only checked: it never reaches JUCE's string pool, so it need not be counted.
    bool readName (juce::Identifier* result)
    {
        if (remaining() == 0)
            return false;

        const auto* start = bytes + position;
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));

        if (zero == nullptr || zero == start)
            return false;

        const auto length = (size_t) (zero - start);

        if (! hasUtf8Structure (start, length))
            return false;

        position += length + 1;

        if (result == nullptr)
            return true;

        // Each distinct name goes through the string pool once; the key points into the bytes.
        const std::string_view key (reinterpret_cast<const char*> (start), length);
        auto found = namesSeen.find (key);

        if (found == namesSeen.end())
        {
            if (namesSeen.size() >= maxDistinctNames)
                return false;

            found = namesSeen.emplace (key, juce::Identifier (juce::String::fromUTF8 (key.data(), (int) length))).first;
        }

        *result = found->second;
        return true;
    }

    // Skipped (result null), the value is checked but not built.
    bool readValue (juce::var* result)
    {
        juce::var unused;
        auto& value = result != nullptr ? *result : unused;

        int numBytes = 0;

        if (! readCount (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;

        if (numBytes == 0)
        {
            value = juce::var();
            return true;
        }

        const auto marker = bytes[position++];
        const auto* data = bytes + position;
        const auto dataSize = (size_t) numBytes - 1;
        const auto dataEnd = position + dataSize;

        switch (marker)
        {
            case markerInt:
                if (dataSize != 4)
                    return false;
                value = (int) juce::ByteOrder::littleEndianInt (data);
                break;

            case markerBoolTrue:
            case markerBoolFalse:
                if (dataSize != 0)
                    return false;
                value = marker == markerBoolTrue;
                break;

            case markerDouble:
            {
                if (dataSize != 8)
                    return false;
                const auto raw = juce::ByteOrder::littleEndianInt64 (data);
                double number = 0.0;
                std::memcpy (&number, &raw, sizeof (number));
                value = number;
                break;
            }

            case markerString:
                if (dataSize < 1 || data[dataSize - 1] != 0 || ! hasUtf8Structure (data, dataSize - 1))
                    return false;
                if (result != nullptr)
                    value = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) dataSize - 1);
                break;

            case markerUndefined:
                // readFromStream reads an undefined value back as a void one.
                if (dataSize != 0)
                    return false;
                value = juce::var();
                break;

            // 64-bit ints, arrays and binary data: never written in an archive or a state. Arrays
            // would also let a few bytes a value become millions of elements.
            default:
                return false;
        }

        position = dataEnd;
        return true;
    }

    // Checks a tree without building anything: no ValueTree (JUCE's listener list allocates on
    // construction), no Identifier, no var, so a file of millions of tiny trees costs a scan.
    bool skipTree (int depth)
    {
        if (depth > maxNestingDepth || ! readName (nullptr))
            return false;

        int numProperties = 0;

        if (! readCountOf (numProperties, minPropertyBytes) || numProperties > maxPropertiesPerTree)
            return false;

        // A tree's property names are unique, so a repeated one is damage.
        std::vector<std::string_view> names;

        for (int i = 0; i < numProperties; ++i)
        {
            const auto* start = reinterpret_cast<const char*> (bytes + position);

            if (! readName (nullptr))
                return false;

            const std::string_view name (start, std::strlen (start));

            if (std::find (names.begin(), names.end(), name) != names.end() || ! readValue (nullptr))
                return false;

            names.push_back (name);
        }

        int numChildren = 0;

        if (! readCountOf (numChildren, minTreeBytes))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! skipTree (depth + 1))
                return false;

        return true;
    }

    static const juce::Identifier& holderType()
    {
        static const juce::Identifier type ("TalvorReaderRoot");
        return type;
    }

    // Reads one tree and appends it to parent: building in place constructs one ValueTree per tree,
    // and each construction allocates (JUCE's listener list); a file may hold 30,000 of them.
    bool readTreeInto (juce::ValueTree& parent, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        juce::Identifier type;

        if (! readName (&type))
            return false;

        juce::ValueTree tree (type);
        int numProperties = 0;

        if (! readCountOf (numProperties, minPropertyBytes) || numProperties > maxPropertiesPerTree)
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            juce::Identifier name;
            juce::var value;

            if (! readName (&name) || tree.hasProperty (name) || ! readValue (&value))
                return false;

            tree.setProperty (name, value, nullptr);
        }

        int numChildren = 0;

        if (! readCountOf (numChildren, minTreeBytes))
            return false;

        for (int i = 0; i < numChildren; ++i)
        {
            // Beyond the limit children are only checked.
            if (i >= maxChildren)
            {
                cut = true;

                if (! skipTree (depth + 1))
                    return false;
            }
            else if (! readTreeInto (tree, depth + 1))
            {
                return false;
            }
        }

        parent.appendChild (tree, nullptr);
        return true;
    }
};
} // namespace

bool hasUtf8Structure (const std::uint8_t* text, size_t length) noexcept
{
    for (size_t i = 0; i < length;)
    {
        const auto lead = text[i];

        if (lead == 0 || (lead >= 0x80 && lead < 0xc2))
            return false;

        const size_t extra = lead < 0x80 ? 0 : (lead < 0xe0 ? 1 : (lead < 0xf0 ? 2 : 3));

        if (extra >= length - i)
            return false;

        for (size_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

// Reads one tree of the ValueTree stream form without trusting anything in it: each count must fit
// in the bytes that remain, each name and string must be terminated UTF-8, and nesting is
// limited. ValueTree::readFromStream reserves storage for whatever child count it reads and
// recurses without limit, so it cannot be given damaged files.

juce::ValueTree parseValueTreeBytes (const void* data, size_t size, int maxChildren, bool* childrenCut)
{
    if (childrenCut != nullptr)
        *childrenCut = false;

    if (size > maxArchiveBytes)
        return {};

    BoundedTreeReader reader (data, size, maxChildren);
    auto tree = reader.readWholeTree();

    if (childrenCut != nullptr)
        *childrenCut = tree.isValid() && reader.cut;

    return tree;
}
} // namespace talvor
