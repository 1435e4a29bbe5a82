#include "processor/SavedState.h"

#include "processor/DecimalNumber.h"

#include <string_view>

namespace SavedState
{
namespace
{
// The framework writes states as a four-byte marker, the text length and
// UTF-8 text; text that is not well-formed UTF-8 was never written by it.
bool isWellFormedUtf8 (const juce::uint8* text, int length)
{
    for (int i = 0; i < length && text[i] != 0;)
    {
        const auto lead = text[i];
        const auto extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead < 0xe0 ? 1 : lead >= 0xe0 && lead < 0xf0 ? 2 : lead >= 0xf0 && lead < 0xf5 ? 3 : -1;
        if (extra < 0 || i + extra >= length)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// The reader skips a processing instruction while looking for the next
// element, then steps back over it to read the text behind it, and so on
// for ever. The framework writes none but the declaration it starts with.
bool holdsNoProcessingInstruction (const juce::uint8* text, int length)
{
    std::string_view view (reinterpret_cast<const char*> (text), (size_t) length);
    view = view.substr (0, view.find ('\0'));

    auto searchFrom = std::string_view::size_type { 0 };
    const auto start = view.find_first_not_of (" \t\r\n");
    if (start != std::string_view::npos && view.compare (start, 2, "<?") == 0)
    {
        const auto end = view.find ("?>", start + 2);
        if (end == std::string_view::npos)
            return false;
        searchFrom = end + 2;
    }
    return view.find ("<?", searchFrom) == std::string_view::npos;
}
}

bool holdsTextTheReaderCanTake (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 binaryXmlMarker = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != binaryXmlMarker)
        return true; // not framed text at all: the reader will not look inside

    const auto declared = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, juce::jmax (0, declared));
    const auto* text = static_cast<const juce::uint8*> (data) + 8;
    return isWellFormedUtf8 (text, length) && holdsNoProcessingInstruction (text, length);
}

void sanitiseParameters (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray kept;
    for (auto* param = state.getFirstChildElement(); param != nullptr;)
    {
        auto* next = param->getNextElement();
        // The tree finds a parameter's value by its id, whatever the tag.
        if (auto* parameter = parameters.getParameter (param->getStringAttribute ("id")))
        {
            const auto value = parseDecimalNumber (param->getStringAttribute ("value"));
            const auto& range = parameter->getNormalisableRange();

            if (! value.has_value())
            {
                state.removeChildElement (param, true);
            }
            else
            {
                kept.add (parameter->getParameterID());
                if (*value < range.start || *value > range.end)
                    param->setAttribute ("value", juce::jlimit ((double) range.start, (double) range.end, *value));
            }
        }
        param = next;
    }

    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ! kept.contains (ranged->getParameterID()))
        {
            auto* param = state.createNewChildElement ("PARAM");
            param->setAttribute ("id", ranged->getParameterID());
            param->setAttribute ("value", ranged->getNormalisableRange().convertFrom0to1 (ranged->getValue()));
        }
}
}
