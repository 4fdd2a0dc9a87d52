// The LV2 description that hosts read before loading the binary: choice
// parameters must list their entries in the same plain units as their range, values
// carry their units, the plug-in has a class hosts can file it under, no nameless preset
// is offered, and LV2's own tools accept the bundle.
#include "shell/Processor.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <map>

namespace
{
struct ToolOutput
{
    int exitCode = -1;
    juce::String text;
};

/** Runs an LV2 tool that sees only the bundle under test and the installed specifications. */
ToolOutput runLv2Tool (const juce::StringArray& args)
{
    const juce::File bundle (CORVANE_LV2_BUNDLE_DIR);
    const auto home = juce::File::createTempFile ("corvane-lv2-home"); // never created: no ~/.lv2
    juce::StringArray command { "env", "HOME=" + home.getFullPathName(),
                                "LV2_PATH=" + bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2" };
    command.addArray (args);

    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    ToolOutput out;
    out.text = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    out.exitCode = static_cast<int> (child.getExitCode());
    return out;
}

juce::String bundleFile (const char* name)
{
    return juce::File (CORVANE_LV2_BUNDLE_DIR).getChildFile (name).loadFileAsString();
}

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

    // Every choice parameter, each entry at its index.
    for (const auto& c : vesk::kParameters)
    {
        if (! c.isChoice)
            continue;
        const auto block = parameterBlock (ttl, c.id);
        ASSERT_TRUE (block.isNotEmpty()) << c.id;
        int from = 0;
        for (size_t i = 0; i < c.choices.size; ++i)
        {
            const auto label = block.indexOf (from, "rdfs:label \"" + juce::String (c.choices[i]) + "\"");
            ASSERT_GE (label, 0) << c.id << " " << c.choices[i];
            const auto value = block.indexOf (label, "rdf:value ");
            ASSERT_GE (value, 0);
            EXPECT_EQ (block.substring (value + 10).upToFirstOccurrenceOf (" ", false, false).getIntValue(),
                       static_cast<int> (i))
                << c.id << " " << c.choices[i];
            EXPECT_FALSE (block.substring (value + 10).upToFirstOccurrenceOf (" ", false, false).containsChar ('.'))
                << c.id << " " << c.choices[i];
            from = value;
        }
    }
}

TEST (Lv2Bundle, ParametersCarryTheUnitsOfTheirLabels)
{
    const auto ttl = bundleFile ("dsp.ttl");
    ASSERT_TRUE (ttl.isNotEmpty());
    const std::map<juce::String, juce::String> units { { "dB", "units:db" }, { "Hz", "units:hz" },
                                                       { "ms", "units:ms" }, { "%", "units:pc" } };

    // Checked against the plug-in itself, so a parameter added or relabelled later is covered.
    CorvaneProcessor proc;
    int withUnit = 0;
    for (auto* p : proc.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto block = parameterBlock (ttl, ranged->getParameterID());
        ASSERT_TRUE (block.isNotEmpty()) << ranged->getParameterID();

        const auto it = units.find (p->getLabel());
        if (it == units.end())
        {
            EXPECT_FALSE (block.contains ("units:unit")) << ranged->getParameterID();
            continue;
        }
        EXPECT_TRUE (block.contains ("\tunits:unit " + it->second + " ;")) << ranged->getParameterID() << "\n" << block;
        ++withUnit;
    }
    EXPECT_EQ (withUnit, 18); // every float parameter except "tight" and "harsh", which have no unit
}

TEST (Lv2Bundle, Lv2infoShowsADynamicsPluginWithoutPresets)
{
    const auto info = runLv2Tool ({ "lv2info", "https://veskwood.audio/plugins/corvane" });
    ASSERT_EQ (info.exitCode, 0) << info.text;
    EXPECT_TRUE (info.text.contains ("Class:             Dynamics Plugin")) << info.text;
    // The build's own binary, not an installed copy.
    EXPECT_TRUE (info.text.contains ("Binary:            file://" + juce::String (CORVANE_LV2_BUNDLE_DIR).replace (" ", "%20") + "/"))
        << info.text;
    // lv2info lists presets, one per line, between "Presets:" and the first port.
    const auto presets = info.text.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("Port 0:", false, false);
    EXPECT_TRUE (presets.trim().isEmpty()) << presets;
    EXPECT_FALSE (bundleFile ("manifest.ttl").contains ("pset:Preset"));
}

TEST (Lv2Bundle, SordValidateFindsOnlyTheParameterEnumerationsHostsRead)
{
    // Against every LV2 vocabulary installed with the LV2 development files. The one kind of
    // report left is deliberate: JUCE marks choice parameters with lv2:portProperty
    // lv2:enumeration, a port property, and hosts use it to offer a menu for the parameter.
    // Only vocabulary bundles are read (LV2's own namespaces and the OWL ontologies they build
    // on, with no binary): other plug-ins installed beside them have faults of their own that
    // are not ours to report.
    const auto isVocabulary = [] (const juce::String& manifest)
    {
        if (manifest.contains ("binary"))
            return false;
        for (const auto& line : juce::StringArray::fromLines (manifest))
            if (line.startsWith ("<http://lv2plug.in/ns/") || line.contains ("a owl:Ontology"))
                return true;
        return false;
    };

    juce::StringArray args { "sord_validate" };
    int vocabularies = 0;
    for (const auto& bundle : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "*.lv2"))
    {
        if (! isVocabulary (bundle.getChildFile ("manifest.ttl").loadFileAsString()))
            continue;
        ++vocabularies;
        for (const auto& f : bundle.findChildFiles (juce::File::findFiles, true, "*.ttl"))
            args.add (f.getFullPathName());
    }
    ASSERT_GE (vocabularies, 3) << "the LV2 vocabularies (core, units, schemas) are not installed";
    for (const auto& f : juce::File (CORVANE_LV2_BUNDLE_DIR).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        args.add (f.getFullPathName());
    const auto result = runLv2Tool (args);
    ASSERT_TRUE (result.text.contains ("Found ")) << result.text;

    // Each report: "error: ..." then subject, predicate, object on their own lines.
    const auto lines = juce::StringArray::fromLines (result.text);
    int reports = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (! lines[i].startsWith ("error:"))
            continue;
        ++reports;
        const auto report = lines[i] + " | " + lines[i + 1].trim() + " | " + lines[i + 2].trim() + " | " + lines[i + 3].trim();
        EXPECT_TRUE (lines[i] == "error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>"
                     && lines[i + 1].trim().startsWith ("https://veskwood.audio/plugins/corvane:")
                     && lines[i + 2].trim() == "http://lv2plug.in/ns/lv2core#portProperty"
                     && lines[i + 3].trim() == "http://lv2plug.in/ns/lv2core#enumeration")
            << report;
    }
    EXPECT_EQ (reports, 25); // the choice parameters
}
