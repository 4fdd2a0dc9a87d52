#include "shared/BassFollow.h"

namespace vesk
{

BassFollow::BassFollow() : BassFollow (&bassTable)
{
}

BassFollow::BassFollow (std::function<uint8_t*()> source) : tableSource (std::move (source))
{
    // Right from the first block, not one period later.
    refresh();
    startTimer (periodMs);
}

BassFollow::~BassFollow()
{
    stopTimer();
}

void BassFollow::refresh()
{
    published.store (bassLinkStateFrom (tableSource(), nowMs()), std::memory_order_relaxed);
}

} // namespace vesk
