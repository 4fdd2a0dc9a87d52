// The processor's window is made here, beside the views, so the shell never includes them: the
// views depend on the processor, not the other way round.
#include "shell/Processor.h"
#include "views/CorvaneEditor.h"
#include "views/ScaledEditor.h"

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    auto content = std::make_unique<CorvaneEditor> (*this, CorvaneEditor::makeGenericEditor (*this));
    return new vesk::ScaledEditor (*this, std::move (content));
}
