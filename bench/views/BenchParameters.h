#pragma once

#include "shell/Processor.h"

/** Sets a parameter in its own units (a choice by index), as a host would. */
inline void setPlain (CorvaneProcessor& proc, const char* id, float value)
{
    auto* p = proc.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}
