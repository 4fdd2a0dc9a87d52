#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <variant>

namespace vesk::host
{

/** Where the plug-in comes from: a VST3 bundle, or an LV2 URI found in a folder. */
struct PluginLocation
{
    enum class Format { vst3, lv2 };

    Format format = Format::vst3;
    juce::File vst3Bundle;
    juce::File lv2Folder; // a folder of .lv2 bundles, or one bundle (its parent is searched)
    juce::String lv2Uri;
};

/** Finds and instantiates plug-ins the way a DAW does, through JUCE's hosting
    formats. Instances must be released before the loader. */
class PluginLoader
{
public:
    PluginLoader();

    /** Creates an instance at the given rate and block size, or returns the reason it failed.
        Fails as well when the library loaded for it lies outside the location asked for. */
    std::variant<std::unique_ptr<juce::AudioPluginInstance>, juce::String>
        create (const PluginLocation& where, double sampleRate, int blockSize);

private:
    std::variant<juce::PluginDescription, juce::String> describe (const PluginLocation& where);

    juce::AudioPluginFormatManager formats;
    juce::VST3PluginFormat* vst3 = nullptr;
    juce::LV2PluginFormat* lv2 = nullptr;
};

} // namespace vesk::host
