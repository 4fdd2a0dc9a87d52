#pragma once

#include "shell/Processor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::test
{

/** Sets a parameter in its own units (a choice by index), as a host would. */
inline void setPlain (CorvaneProcessor& proc, const char* id, float value)
{
    auto* p = proc.apvts.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** A parameter's current value in its own units. */
inline float plain (CorvaneProcessor& proc, const char* id)
{
    return proc.apvts.getRawParameterValue (id)->load();
}

/** Every parameter's normalised value, in host order. */
inline std::vector<float> allValues (CorvaneProcessor& proc)
{
    std::vector<float> values;
    for (auto* p : proc.getParameters())
        values.push_back (p->getValue());
    return values;
}

} // namespace corvane::test
