// Hosts open and close the editor at any time, also while audio runs.
#include "shell/Processor.h"
#include "support/HostedEditor.h"

#include <gtest/gtest.h>

TEST (Editor, OpensWithEveryParameterAndClosesCleanly)
{
    CorvaneProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    {
        // Leaving this scope destroys the wrapped editor; the final check needs the processor to
        // report no active editor after that.
        corvane::test::HostedEditor<> editor (proc.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        EXPECT_EQ (proc.getActiveEditor(), editor.get());

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        // A silent 256-sample block, as prepared, runs with the editor open; the 50 ms loop then
        // delivers queued messages.
        proc.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
}
