#pragma once

// What the CLAP tests share: the built .clap, loaded once per process, and its parameters found
// by the plug-in's own parameter table.

#include "clap_host.h"

#include "shell/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

} // namespace corvane::test::clap
