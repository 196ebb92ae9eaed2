#pragma once

#include "ProcessorSetup.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

// The shared 128-voice speed scenario, built the way its description sets it out: a looped 4 s
// stereo 48 kHz sample loaded as a user would load it, every key held from the first block, and a
// character mode chosen with its own filter on an otherwise fresh instance.
namespace sharedScenario
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr int defaultPath = -1;
constexpr int sampleRate = 48000;
constexpr int sampleFrames = 4 * sampleRate;
constexpr int loopStart = sampleRate, loopEnd = 3 * sampleRate;
constexpr int loopForward = 1;
constexpr int velocity = 100;

inline void putLE (juce::MemoryOutputStream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

// loop.wav as the scenario's script writes it: 480 Hz with a third harmonic on the left, 480 Hz
// shifted by 0.3 rad on the right, 16-bit, and a sampler chunk with the loop 48000..143999.
inline juce::MemoryBlock loopWav()
{
    juce::MemoryOutputStream data;

    for (int i = 0; i < sampleFrames; ++i)
    {
        const double l = 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 480.0 * i / sampleRate)
                         + 0.1 * std::sin (2 * juce::MathConstants<double>::pi * 3 * 480.0 * i / sampleRate);
        const double r = 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 480.0 * i / sampleRate + 0.3);
        putLE (data, (uint16_t) (int16_t) (int) (l * 32767), 2);
        putLE (data, (uint16_t) (int16_t) (int) (r * 32767), 2);
    }

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body.write ("fmt ", 4);
    putLE (body, 16, 4);
    putLE (body, 1, 2);
    putLE (body, 2, 2);
    putLE (body, sampleRate, 4);
    putLE (body, sampleRate * 4, 4);
    putLE (body, 4, 2);
    putLE (body, 16, 2);
    body.write ("smpl", 4);
    putLE (body, 60, 4);

    for (const uint32_t v : { 0u, 0u, (uint32_t) (1e9 / sampleRate), 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u,
                              (uint32_t) loopStart, (uint32_t) loopEnd - 1, 0u, 0u })
        putLE (body, v, 4);

    body.write ("data", 4);
    putLE (body, (uint32_t) data.getDataSize(), 4);
    body.write (data.getData(), data.getDataSize());

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    putLE (file, (uint32_t) body.getDataSize(), 4);
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}

// The sample file, written once per process into its own temporary folder and removed at exit.
inline juce::File loopWavFile()
{
    struct Folder
    {
        Folder()
        {
            char name[] = "/tmp/zuv-scenario-XXXXXX";

            if (mkdtemp (name) == nullptr)
                throw std::runtime_error ("cannot make the scenario's folder");

            dir = juce::File (name);
            const auto bytes = loopWav();

            if (! dir.getChildFile ("loop.wav").replaceWithData (bytes.getData(), bytes.getSize()))
                throw std::runtime_error ("cannot write the scenario's sample");
        }

        ~Folder() { dir.deleteRecursively(); }

        juce::File dir;
    };

    static const Folder folder;
    return folder.dir.getChildFile ("loop.wav");
}

// The keys held for a voice count: all 128, or an even spread of `voices` of them, so that a
// smaller count plays the same mix of pitches.
inline int heldKey (int index, int voices)
{
    return index * 128 / voices;
}

struct Instance : RenderedProcessor
{
    // `mode`: a character mode, or defaultPath for a fresh instance with no mode or filter change.
    // Without `holdNotes` the caller queues its own notes in `midi`.
    Instance (int mode, int voices, bool holdNotes = true, double rate = hostRate, int block = blockSize)
        : RenderedProcessor (block)
    {
        p.prepareToPlay (rate, block);

        if (! p.loadSample (loopWavFile(), true))
            throw std::runtime_error ("the scenario's sample did not load: " + p.getStatusText().toStdString());

        p.setZoneWorkingLoop (processorAccess::selectedZone (p), loopStart, loopEnd, loopForward);
        setParameter (p, "polyphony", (float) voices);

        if (mode != defaultPath)
        {
            setParameter (p, "filterType", (float) ownFilterOfMode[mode]);
            p.timerCallback(); // the message thread settles the request as it would a user's choice
            setParameter (p, "karvoMode", (float) mode);
            p.timerCallback();

            if (p.getKarvoFilterPair() != std::make_pair (mode, ownFilterOfMode[mode])
                || processorAccess::pairChangePending (p))
                throw std::runtime_error ("the mode did not settle with its own filter");
        }

        for (int i = 0; holdNotes && i < voices; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, heldKey (i, voices), (juce::uint8) velocity), 0);
    }
};
} // namespace sharedScenario
