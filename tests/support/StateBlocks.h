#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::test
{

/** A state block around the given text: magic number, length field (by default the text's
    size plus the zero byte, as the plug-in writes it), the text and, unless left out, the zero byte. */
inline juce::MemoryBlock blockFromText (const std::string& text, std::optional<int32_t> lengthField = {},
                                        bool withTerminator = true)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (lengthField.value_or (static_cast<int32_t> (text.size() + 1)));
    out.write (text.data(), text.size());
    if (withTerminator)
        out.writeByte (0);
    out.flush();
    return block;
}

/** The XML text of a block as the plug-in writes it: what lies between the length field and
    the zero byte. */
inline std::string textOf (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

} // namespace corvane::test
