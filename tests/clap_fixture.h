#pragma once

// What the CLAP tests share: the built .clap, loaded once per process, and its parameters found
// by the plug-in's own parameter table.

#include "clap_host.h"

#include "shell/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::test::clap
{

inline constexpr const char* kClapId = "audio.veskwood.corvane";
inline constexpr double kRate = 48000.0;

inline const ClapLibrary& library()
{
    std::string error;
    const auto* loaded = ClapLibrary::load (CORVANE_CLAP_FILE, error);
    if (loaded == nullptr)
    {
        ADD_FAILURE() << CORVANE_CLAP_FILE << ": " << error;
        std::abort();
    }
    return *loaded;
}

/** The CLAP parameter of a table row: the host-facing name is the one each format shows. */
inline ClapInstance::Parameter clapParameter (const ClapInstance& plugin, const vesk::ParameterInfo& info)
{
    const auto found = plugin.parameterNamed (info.name);
    EXPECT_TRUE (found.has_value()) << info.id;
    return found.value_or (ClapInstance::Parameter {});
}

inline const vesk::ParameterInfo& infoOf (const char* id)
{
    const auto it = std::find_if (vesk::kParameters.begin(), vesk::kParameters.end(),
                                  [id] (const auto& row) { return std::string (row.id) == id; });
    EXPECT_NE (it, vesk::kParameters.end()) << id;
    return *it;
}

/** A parameter of the plug-in by its ID. */
inline clap_id idOf (const ClapInstance& plugin, const char* id)
{
    return clapParameter (plugin, infoOf (id)).id;
}

struct Setting
{
    const char* id;
    float value; // in the parameter's own units, a choice by index
};

/** A parameter that the host sets to one value on even blocks and another on odd ones. */
struct Change
{
    const char* id;
    float even, odd;
};

// Every stage redesigns or switches; "drivebyp" moves the latency between 0 and 61 samples,
// "bypass" fades the whole chain, "preset" is left to the processor's timer (message thread).
inline const std::vector<Change> kHostChanges {
    { "in", -6.0f, 6.0f },      { "hpfbyp", 0.0f, 1.0f }, { "hpf", 60.0f, 200.0f },  { "lpfbyp", 0.0f, 1.0f },
    { "lpf", 5000.0f, 12000.0f }, { "tight", 0.0f, 40.0f }, { "thr", -30.0f, -5.0f }, { "ratio", 0.0f, 3.0f },
    { "mix", 40.0f, 100.0f },   { "lg", -8.0f, 8.0f },    { "mf", 0.0f, 4.0f },      { "hshape", 0.0f, 1.0f },
    { "fine", 0.0f, 1.0f },     { "harshbyp", 0.0f, 1.0f }, { "harsh", 10.0f, 35.0f }, { "drive", 3.0f, 18.0f },
    { "drivebyp", 0.0f, 1.0f }, { "facelo", 80.0f, 900.0f }, { "width", 0.0f, 100.0f }, { "bypass", 0.0f, 1.0f },
    { "out", -6.0f, 3.0f },
};

/** At least 64 blocks and a third of a second of audio, at most 2048 blocks. */
inline uint32_t blocksFor (uint32_t blockSize)
{
    return std::min<uint32_t> (2048, std::max<uint32_t> (64, 16384 / blockSize));
}

/** Plays a sine through an active instance, blocksFor (blockSize) blocks, while the host
    changes every parameter of kHostChanges before every block. `aroundEvents` and
    `aroundProcess` are handed what hands the changes over (params.flush on the audio thread) and
    what makes the process call, and run them, with whatever check they put around them. The
    host's main-thread work (timers, the restart for a new latency) runs between blocks. */
template <typename AroundEvents, typename AroundProcess>
void playWithHostChanges (ClapInstance& plugin, uint32_t blockSize, AroundEvents&& aroundEvents,
                          AroundProcess&& aroundProcess)
{
    std::vector<float> in (blockSize), outL (blockSize), outR (blockSize);
    const float* inputs[2] = { in.data(), in.data() };
    float* outputs[2] = { outL.data(), outR.data() };
    std::vector<clap_id> ids;
    for (const auto& change : kHostChanges)
        ids.push_back (idOf (plugin, change.id));

    uint64_t position = 0;
    for (uint32_t block = 0; block < blocksFor (blockSize); ++block)
    {
        for (auto& x : in)
            x = 0.3f * static_cast<float> (std::sin (0.05 * static_cast<double> (position++)));
        for (size_t i = 0; i < kHostChanges.size(); ++i)
            plugin.set (ids[i], block % 2 == 0 ? kHostChanges[i].even : kHostChanges[i].odd);
        aroundEvents ([&plugin] { plugin.flush(); });
        aroundProcess ([&] { EXPECT_TRUE (plugin.process (inputs, outputs, blockSize)); });
        if (block % 16 == 15)
            plugin.serviceMainThread (1);
    }
}

} // namespace corvane::test::clap
