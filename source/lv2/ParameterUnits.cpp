/* The LV2 unit of each parameter's control port. The framework's LV2
   wrapper includes this file where it describes the ports
   (patches/juce/lv2-parameters-as-control-ports.patch, CMakeLists.txt):
   the parameters carry no unit label, which the other formats would show
   beside every value, so the unit reaches LV2 hosts from here. */

#include "processor/Parameters.h"

#include <cstring>

namespace juce::lv2_client
{
static const char* lv2ParameterUnit (const AudioProcessorParameter& parameter)
{
    const auto* withId = dynamic_cast<const AudioProcessorParameterWithID*> (&parameter);

    if (withId == nullptr)
        return nullptr;

    for (const auto* definition : Parameters::hostOrder)
        if (withId->paramID == definition->id && definition->unit != nullptr && std::strcmp (definition->unit, "dB") == 0)
            return "units:db";

    return nullptr;
}
}
