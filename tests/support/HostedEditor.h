#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace corvane::test
{
/** Closes an editor the way a plug-in wrapper does: the processor hears of it first, so it no
    longer counts the editor as its active one when the editor goes. */
struct CloseAsHost
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        if (editor == nullptr)
            return;
        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

/** An editor a test opened as a host would, with createEditorIfNeeded(). */
template <typename EditorType = juce::AudioProcessorEditor>
using HostedEditor = std::unique_ptr<EditorType, CloseAsHost>;
} // namespace corvane::test
