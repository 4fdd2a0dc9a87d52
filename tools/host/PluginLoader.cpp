#include "PluginLoader.h"

namespace vesk::host
{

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
    return instance;
}

} // namespace vesk::host
