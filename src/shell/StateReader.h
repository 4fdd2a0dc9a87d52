#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

/** One PARAM child of a saved state: the parameter ID and its value (always finite), or no
    value where the element has none (earlier builds wrote those for parameters they had not
    touched since a load). */
struct StateEntry
{
    std::string id;
    std::optional<double> value;
};

/** Reads a saved state block as the plug-in writes it: the magic number 0x21324356 and a
    32-bit length (both little-endian), then one line of XML holding the optional XML
    declaration and the root element, whose name must equal rootName ignoring case, with
    only PARAM children carrying an "id" and at most a "value" attribute, ended by a zero
    byte. A length past the block's end is clipped to the bytes present.

    Projects come from anywhere, so this is deliberately not a general XML parser: it
    accepts only that shape (with free whitespace between tokens and either quote style),
    looks at each byte at most a fixed number of times and never reads outside the block.
    Anything else (a comment, a processing instruction, an entity, text, a number that is
    not finite or has more digits than any saved value) refuses the whole block. */
std::optional<std::vector<StateEntry>> readStateBlock (const void* data, std::size_t size,
                                                       std::string_view rootName);

/** The same for the text alone (the bytes after the length field, without the zero byte). */
std::optional<std::vector<StateEntry>> readStateText (std::string_view text, std::string_view rootName);

} // namespace vesk
