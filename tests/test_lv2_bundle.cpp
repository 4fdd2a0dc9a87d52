// The LV2 description that hosts read before loading the binary: choice
// parameters must list their entries in the same plain units as their range.
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

namespace
{
juce::String parameterBlock (const juce::String& ttl, const juce::String& id)
{
    const auto start = ttl.indexOf ("\nplug:" + id + "\n");
    if (start < 0)
        return {};
    const auto end = ttl.indexOf (start + 1, "\n\n");
    return ttl.substring (start, end < 0 ? ttl.length() : end);
}
} // namespace

TEST (Lv2Bundle, ChoiceScalePointsAreInPlainUnits)
{
    const juce::File bundle (CORVANE_LV2_BUNDLE_DIR);
    const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (ttl.isNotEmpty()) << bundle.getFullPathName();

    struct Case
    {
        const char* id;
        std::vector<const char*> labels;
    };
    const Case cases[] {
        { "mf", { "400 Hz", "800 Hz", "1.5 kHz", "3 kHz", "5 kHz" } },
        { "ratio", { "4", "8", "12", "20" } },
        { "link", { "Off", "A", "B", "C", "D" } },
        { "preset", { "-", "Clean", "Arpeggios", "Crunch", "High Gain", "Solo" } },
        { "hpfbyp", { "Active", "Off" } },
    };
    for (const auto& c : cases)
    {
        const auto block = parameterBlock (ttl, c.id);
        ASSERT_TRUE (block.isNotEmpty()) << c.id;
        int from = 0;
        for (size_t i = 0; i < c.labels.size(); ++i)
        {
            const auto label = block.indexOf (from, "rdfs:label \"" + juce::String (c.labels[i]) + "\"");
            ASSERT_GE (label, 0) << c.id << " " << c.labels[i];
            const auto value = block.indexOf (label, "rdf:value ");
            ASSERT_GE (value, 0);
            EXPECT_EQ (block.substring (value + 10).upToFirstOccurrenceOf (" ", false, false).getIntValue(),
                       static_cast<int> (i))
                << c.id << " " << c.labels[i];
            EXPECT_FALSE (block.substring (value + 10).upToFirstOccurrenceOf (" ", false, false).containsChar ('.'))
                << c.id << " " << c.labels[i];
            from = value;
        }
    }
}
