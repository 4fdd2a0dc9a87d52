/*
 * Prepare and reset give each of the seven stages the same call through forEachStage.
 */
#include "dsp/Chain.h"

namespace vesk
{

void Chain::prepare (double sampleRate, int maxBlock)
{
    forEachStage ([=] (auto& stage) { stage.prepare (sampleRate, maxBlock); });
}

void Chain::reset() noexcept
{
    forEachStage ([] (auto& stage) { stage.reset(); });
}

} // namespace vesk
