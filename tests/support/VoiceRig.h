#pragma once

// A synthesiser with voices and zones built directly, set up for a clean signal path:
// MODERN character without drive, 16 bits, no noise, centre pan, attack 0, sustain 1.

#include "engine/character/KarvoParameters.h"
#include "engine/voice/ZUVLayeredSynthesiser.h"
#include "engine/voice/ZUVSamplerSound.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "presets/RolandModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace voicetest
{
using Buffer = juce::AudioBuffer<float>;

constexpr double pi = 3.14159265358979323846;

// Filter types used by the tests: the "12 dB" cascade and one that leaves the voice's filter
// stage open (its paired character engine is not selected, so nothing filters).
constexpr int twelveDb = 0;
constexpr int openFilter = 4;

inline std::shared_ptr<Buffer> makeSample (int frames, const std::function<float (int)>& valueAt, int channels = 1)
{
    auto buffer = std::make_shared<Buffer> (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer->setSample (ch, i, valueAt (i));

    return buffer;
}

inline std::shared_ptr<Buffer> constantSample (int frames, float value = 1.0f)
{
    return makeSample (frames, [value] (int) { return value; });
}

// A sine with a whole number of frames per period.
inline std::shared_ptr<Buffer> sineSample (int frames, double framesPerCycle, float amplitude = 0.5f)
{
    return makeSample (frames, [=] (int i) { return amplitude * (float) std::sin (2.0 * pi * i / framesPerCycle); });
}

// What the clean path makes of a source value v: the reader's −3 dB, the 16-bit rounding and the
// centre pan's cos (π/4).
inline double cleanOutput (double v, int bits = 16)
{
    const double q = std::pow (2.0, bits - 1);
    const double y = std::round ((double) (0.70794576f * (float) v) * q) / q;
    return y * std::cos (pi / 4.0);
}

// A Roland tone over a whole zone of `frames` frames, forward looped, whose TVA rises to full
// level in 2 ms, holds while the key is down and falls over seven short segments after it.
inline zuvRoland::Tone loudTone (int zone, int64_t frames, int loopMode = 1)
{
    zuvRoland::Tone tone;
    tone.inUse = true;
    tone.zone = zone;
    tone.sampleStart = 0;
    tone.sampleEnd = frames;
    tone.loopStart = 0;
    tone.loopEnd = frames;
    tone.loopMode = loopMode;
    tone.tva.rates.fill (127);
    tone.tva.levels.fill (127);
    tone.tva.levels[7] = 0;
    tone.tva.sustain = 0;
    tone.tvf = tone.tva;
    return tone;
}

// Adds voices set up for the clean path to a synthesiser and sets its rate.
inline std::vector<ZUVSamplerVoice*> addCleanVoices (ZUVLayeredSynthesiser& synth, double rate, int numVoices)
{
    std::vector<ZUVSamplerVoice*> voices;

    for (int i = 0; i < numVoices; ++i)
    {
        auto* v = new ZUVSamplerVoice();
        v->setVoiceIndex (i);
        synth.addVoice (v);
        voices.push_back (v);
    }

    synth.setCurrentPlaybackSampleRate (rate);

    for (auto* v : voices)
    {
        v->prepareKarvo (rate);
        v->setKarvo (KarvoParameters {});
        v->setCharacter (0.0f, 2, 44100.0f);
        v->setPan (0.0f);
        v->setNoiseLevel (0.0f);
        v->setEnvelope (0.0f, 0.1f, 1.0f, 0.1f);
    }

    return voices;
}

struct VoiceRig
{
    explicit VoiceRig (double sampleRate, int numVoices = 1, int filterType = twelveDb)
        : rate (sampleRate), voices (addCleanVoices (synth, sampleRate, numVoices))
    {
        setFilterType (filterType);
    }

    void setFilterType (int type, float cutoff = 18000.0f, float resonance = 0.0f)
    {
        for (auto* v : voices)
            v->setFilter (rate, cutoff, resonance, type);
    }

    template <typename Fn>
    void forEachVoice (Fn&& fn)
    {
        for (auto* v : voices)
            fn (*v);
    }

    ZUVSamplerSound& addZone (std::shared_ptr<Buffer> sample, double sourceRate, int rootKey = 60)
    {
        auto* zone = new ZUVSamplerSound();
        zone->sampleBuffer = std::move (sample);
        zone->sourceRate = sourceRate;
        zone->rootKey = rootKey;
        zone->inUse = true;
        synth.addSound (zone);
        return *zone;
    }

    ZUVSamplerSound& addZone (std::shared_ptr<Buffer> sample) { return addZone (std::move (sample), rate); }

    ZUVSamplerVoice& voice (int index = 0) { return *voices[(size_t) index]; }

    // Renders one voice into a fresh stereo buffer.
    Buffer render (int numSamples, int voiceIndex = 0)
    {
        Buffer out (2, numSamples);
        out.clear();
        voice (voiceIndex).renderNextBlock (out, 0, numSamples);
        return out;
    }

    // Renders one voice in blocks of one sample, calling probe (sampleIndex) after each.
    template <typename Probe>
    Buffer renderStepwise (int numSamples, Probe&& probe, int voiceIndex = 0)
    {
        Buffer out (2, numSamples);
        out.clear();

        for (int i = 0; i < numSamples; ++i)
        {
            voice (voiceIndex).renderNextBlock (out, i, 1);
            probe (i);
        }

        return out;
    }

    double rate;
    ZUVLayeredSynthesiser synth;
    std::vector<ZUVSamplerVoice*> voices;
};

// Rising zero crossings of a channel from `from` on, linearly interpolated: cycles per sample.
inline double measuredCyclesPerSample (const Buffer& buffer, int from, int channel = 0)
{
    const float* x = buffer.getReadPointer (channel);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = from + 1; i < buffer.getNumSamples(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);

            if (crossings == 0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first);
}

// Magnitude of one frequency in a channel (a single DFT bin, rectangular window), as the
// amplitude of a sine at that frequency.
inline double toneAmplitude (const Buffer& buffer, int channel, int from, int length, double cyclesPerSample)
{
    const float* x = buffer.getReadPointer (channel);
    double re = 0.0, im = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double phase = 2.0 * pi * cyclesPerSample * i;
        re += x[from + i] * std::cos (phase);
        im -= x[from + i] * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / length;
}
} // namespace voicetest
