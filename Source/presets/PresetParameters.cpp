/*
 * Moves parameter values from stored XML into the live parameter tree. Plain values are looked up
 * by id, converted to the normalised 0..1 form and set with notification of the host.
 * migratePresetParameters then adjusts older data by checking what the XML names, not what the
 * parameters currently hold, so it needs the same root the values came from.
 * treeKeepingUnnamedParameters goes the other way and copies live values into a new tree.
 */
#include "presets/PresetParameters.h"

#include <array>
#include <cmath>

namespace
{
// Searches direct children of any tag and returns the first match. The pointer belongs to root and
// lives no longer than it.
const juce::XmlElement* findStoredParameter (const juce::XmlElement& root, const juce::String& storedId)
{
    for (const auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == storedId)
            return child;

    return nullptr;
}

// An id the processor does not have is ignored.
void setPlainValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plainValue)
{
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Parameters older data may not name, with the value they had before they existed. master and
// cutoff differ from the layout's defaults on purpose: older presets were made with these.
constexpr std::array<std::pair<const char*, float>, 36> missingParameterDefaults { {
    { "master", 0.75f }, { "pan", 0.0f }, { "glide", 0.0f }, { "time", 0.0f },
    { "filterAttack", 0.0f }, { "filterDecay", 0.0f }, { "filterSustain", 0.0f }, { "filterRelease", 0.0f },
    { "loopStart", 0.0f }, { "loopEnd", 1.0f }, { "fadeIn", 0.0f }, { "fadeOut", 0.0f },
    { "playbackMode", 0.0f }, { "sfxSync", 0.0f }, { "sfxSyncDivision", 1.0f }, { "sfxBypass", 0.0f },
    { "sfxMix", 1.0f }, { "sfxOutput", 0.0f },
    { "sfxReverbAMode", 0.0f }, { "sfxReverbAPreDelay", 18.0f }, { "sfxReverbADamping", 0.45f },
    { "sfxReverbBMode", 0.0f }, { "sfxReverbBPreDelay", 18.0f }, { "sfxReverbBDamping", 0.45f },
    { "filterType", 0.0f }, { "cutoff", 20000.0f }, { "resonance", 0.0f }, { "cmiTrackingRatio", 0.5f },
    { "sfxType", 0.0f }, { "sfxTypeB", 0.0f }, { "sfxRouting", 0.0f }, { "sfxFeedback", 0.0f },
    { "sfxDryA", 1.0f }, { "sfxWetA", 0.35f }, { "sfxDryB", 1.0f }, { "sfxWetB", 0.35f },
} };

// Suffixes that migratePresetParameters joins to "metalA" and "metalB", so the eight entries cover
// sixteen parameters.
constexpr std::array<std::pair<const char*, float>, 8> missingMetalDefaults { {
    { "Dist", 0.45f }, { "Low", 0.0f }, { "High", 0.0f }, { "Middle", 0.0f },
    { "MidFreq", 1000.0f }, { "Level", -6.0f }, { "Mix", 1.0f }, { "Input", 0.0f },
} };

constexpr int maxLfoDestination = 7;

// An unknown id or a missing value attribute leaves the parameter as it is.
void setStoredValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, const juce::XmlElement& stored)
{
    auto* parameter = parameters.getParameter (id);

    if (parameter == nullptr || ! stored.hasAttribute ("value"))
        return;

    const double value = stored.getDoubleAttribute ("value");

    // NaN or infinity would reach the sound; such a value is left out.
    if (std::isfinite (value))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
}
constexpr float presetFileMaster = 0.75f;
} // namespace

void setPresetParameter (juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                         const juce::String& storedId, const juce::XmlElement& root)
{
    if (const auto* stored = findStoredParameter (root, storedId))
        setStoredValue (parameters, id, *stored);
}

void restoreAllSerializedParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root)
{
    // Children without an id, such as side elements that carry only an index, are skipped. If an
    // id occurs twice, the later value stays, whereas findStoredParameter takes the first.
    for (const auto* child : root.getChildIterator())
        if (child->hasAttribute ("id"))
            setStoredValue (parameters, child->getStringAttribute ("id"), *child);
}

juce::ValueTree treeKeepingUnnamedParameters (const juce::AudioProcessorValueTreeState& parameters,
                                              const juce::XmlElement& root)
{
    // The result is a separate tree, so root itself is not changed.
    auto tree = juce::ValueTree::fromXml (root);

    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        auto child = tree.getChildWithProperty ("id", ranged->paramID);

        // A child that has the id but no value is not complete; it is kept and gets its value
        // below.
        if (child.isValid() && child.hasProperty ("value"))
            continue;

        if (! child.isValid())
        {
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", ranged->paramID, nullptr);
            tree.appendChild (child, nullptr);
        }

        // Stored trees hold plain values, so the normalised live value is converted back. No undo
        // manager is passed, so this leaves no undo step.
        child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
    }

    return tree;
}

void keepLfoDestinationsInRange (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root)
{
    for (const juce::String id : { "lfo1Destination", "lfo2Destination" })
    {
        const auto* stored = findStoredParameter (root, id);
        // A missing parameter or value reads as -1 and so ends as 0, like anything out of range: 7
        // is kept, 9 becomes 0. NaN fails both comparisons and becomes 0 too.
        const double value = stored != nullptr ? stored->getDoubleAttribute ("value", -1.0) : -1.0;
        setPlainValue (parameters, id, value >= 0.0 && value <= maxLfoDestination ? (float) value : 0.0f);
    }
}

void migratePresetParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root,
                              bool fromPresetFile)
{
    // These two IDs were renamed. When the data holds the old name, its value is applied to the
    // new parameter, even if the new name is stored as well.
    setPresetParameter (parameters, "sampleStart", "start", root);
    setPresetParameter (parameters, "sampleEnd", "end", root);

    // Only the id decides whether a parameter is missing; an entry without a value still counts as
    // named and gets no default.
    for (const auto& [id, value] : missingParameterDefaults)
        if (findStoredParameter (root, id) == nullptr)
            setPlainValue (parameters, id, value);

    for (const juce::String prefix : { "metalA", "metalB" })
        for (const auto& [suffix, value] : missingMetalDefaults)
            if (findStoredParameter (root, prefix + suffix) == nullptr)
                setPlainValue (parameters, prefix + suffix, value);

    keepLfoDestinationsInRange (parameters, root);

    // Has to stay last, because it replaces both a stored master and the default set above.
    if (fromPresetFile)
        setPlainValue (parameters, "master", presetFileMaster);
}
