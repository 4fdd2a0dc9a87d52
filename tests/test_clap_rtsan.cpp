// The .clap's process call under clang's RealtimeSanitizer (scripts/rtsan.sh): the host's call
// into the plug-in is made from a function marked CORVANE_NONBLOCKING, so everything the
// wrapper and the processor reach in it, in the plug-in's own library, runs in the sanitizer's
// real-time context, and any allocation, lock or blocking system call aborts the run with a
// report. Parameter changes are handed over before each block through params.flush, outside
// it (JUCE's parameter listeners take their locks there, as in every JUCE format). In other
// builds the same blocks run as a quick smoke test.

#include "clap_fixture.h"
#include "util/RealtimeAnnotations.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace corvane::test::clap;
using corvane::test::ClapInstance;

clap_process_status processInRealtimeContext (const clap_plugin* plugin, const clap_process* call) CORVANE_NONBLOCKING
{
    return plugin->process (plugin, call);
}

class RtsanClap : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P (RtsanClap, ProcessCallsAtEveryBlockSizeWhileTheHostChangesParameters)
{
    ClapInstance plugin (library(), kClapId);
    plugin.setProcessEntry (&processInRealtimeContext);
    ASSERT_TRUE (plugin.activate (kRate, GetParam()));
    int blocks = 0;
    playWithHostChanges (plugin, GetParam(), [] (auto&& deliver) { deliver(); },
                         [&blocks] (auto&& process) {
                             process(); // under the sanitizer a violation ends the run here
                             ++blocks;
                         });
    EXPECT_EQ (blocks, static_cast<int> (blocksFor (GetParam())));
    EXPECT_TRUE (plugin.active());
}

INSTANTIATE_TEST_SUITE_P (RtsanClapBlockSizes, RtsanClap, ::testing::Values (1u, 64u, 512u, 4096u),
                          [] (const auto& row) { return "Block" + std::to_string (row.param); });

} // namespace
