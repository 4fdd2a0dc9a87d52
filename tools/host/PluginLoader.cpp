#include "PluginLoader.h"

#include <link.h>

namespace vesk::host
{
namespace
{

/** The files of every shared library loaded into this process. */
juce::StringArray loadedLibraries()
{
    juce::StringArray paths;
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
            static_cast<juce::StringArray*> (out)->add (juce::File (info->dlpi_name).getLinkedTarget().getFullPathName());
        return 0;
    }, &paths);
    return paths;
}

/** A library inside a plug-in bundle (".lv2" or ".vst3" folder) that is not inside the
    location asked for: JUCE's LV2 host also reads the user's ~/.lv2 and the system folders,
    where an older installed copy with the same URI can win the lookup. */
juce::String foreignPluginLibrary (const juce::File& asked)
{
    const auto root = asked.getLinkedTarget().getFullPathName() + "/";
    for (const auto& path : loadedLibraries())
        if ((path.contains (".lv2/") || path.contains (".vst3/")) && ! path.startsWith (root))
            return path;
    return {};
}

} // namespace

PluginLoader::PluginLoader()
{
    auto vst3Format = std::make_unique<juce::VST3PluginFormat>();
    auto lv2Format = std::make_unique<juce::LV2PluginFormat>();
    vst3 = vst3Format.get();
    lv2 = lv2Format.get();
    formats.addFormat (vst3Format.release());
    formats.addFormat (lv2Format.release());
}

std::variant<juce::PluginDescription, juce::String> PluginLoader::describe (const PluginLocation& where)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (where.format == PluginLocation::Format::vst3)
    {
        if (! where.vst3Bundle.exists())
            return "no VST3 bundle at \"" + where.vst3Bundle.getFullPathName() + "\"";
        vst3->findAllTypesForFile (found, where.vst3Bundle.getFullPathName());
    }
    else
    {
        // LV2 looks plug-ins up by URI in a world loaded from search folders; the
        // folders must be absolute, and they hold bundles rather than being one.
        auto folder = where.lv2Folder;
        if (folder.getFileExtension() == ".lv2")
            folder = folder.getParentDirectory();
        if (! folder.isDirectory())
            return "no LV2 folder at \"" + folder.getFullPathName() + "\"";

        lv2->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
        lv2->findAllTypesForFile (found, where.lv2Uri);
    }

    if (const auto* first = found.getFirst())
        return juce::PluginDescription (*first);
    return juce::String ("the plug-in was not found");
}

std::variant<std::unique_ptr<juce::AudioPluginInstance>, juce::String>
    PluginLoader::create (const PluginLocation& where, double sampleRate, int blockSize)
{
    const auto description = describe (where);
    if (const auto* error = std::get_if<juce::String> (&description))
        return *error;

    juce::String error;
    auto instance = formats.createPluginInstance (std::get<juce::PluginDescription> (description),
                                                  sampleRate, blockSize, error);
    if (instance == nullptr)
        return "cannot instantiate the plug-in: " + error;

    const auto asked = where.format == PluginLocation::Format::vst3 ? where.vst3Bundle : where.lv2Folder;
    if (const auto foreign = foreignPluginLibrary (asked); foreign.isNotEmpty())
        return "loaded \"" + foreign + "\", which is not in \"" + asked.getFullPathName() + "\"";
    return instance;
}

} // namespace vesk::host
