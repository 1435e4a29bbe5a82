// Writes the parameter definitions (source/processor/Parameters.h) as JSON,
// so the tests outside the plug-in's code - the Python host checks, the
// framework-hosted test, the fuzz seeds - read the one definition instead of
// typing the table again. Run by the build: write_parameter_table FILE.

#include "processor/Parameters.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string quoted (const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

// The shortest decimal that reads back as the same float: 0.01f is written
// 0.01, as the definition states it, not 0.00999999978.
std::string number (float value)
{
    char text[32];
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
        if (std::strtof (text, nullptr) == value)
            break;
    }
    return text;
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::string json = "{\n  \"versionHint\": " + std::to_string (ParameterIds::versionHint) + ",\n  \"parameters\": [\n";
    for (size_t i = 0; i < Parameters::hostOrder.size(); ++i)
    {
        const auto& p = *Parameters::hostOrder[i];
        std::string choices;
        for (const auto* choice : p.choices)
            if (choice != nullptr)
                choices += (choices.empty() ? "" : ", ") + quoted (choice);
        json += "    { \"id\": " + quoted (p.id) + ", \"name\": " + quoted (p.name)
              + ", \"minimum\": " + number (p.minimum) + ", \"maximum\": " + number (p.maximum)
              + ", \"step\": " + number (p.step) + ", \"default\": " + number (p.defaultValue)
              + ", \"choices\": [" + choices + "], \"unit\": " + (p.unit != nullptr ? quoted (p.unit) : "null") + " }"
              + (i + 1 < Parameters::hostOrder.size() ? ",\n" : "\n");
    }
    json += "  ]\n}\n";

    auto* file = std::fopen (argv[1], "w");
    if (file == nullptr || std::fputs (json.c_str(), file) < 0 || std::fclose (file) != 0)
    {
        std::perror (argv[1]);
        return 1;
    }
    return 0;
}
