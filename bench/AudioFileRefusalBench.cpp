// How long the audio-file reader takes over files whose headers claim far more than they hold: a
// WAV and an AIFF claiming 2^26 frames in about 100 bytes (which keep the few frames they hold),
// and AIFF files claiming 65,280 markers or 65,535 comments in a few bytes (refused). The AIFF
// bombs are also timed through JUCE's own reader alone, which walks every claimed record.

#include "presets/AudioFileReader.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace
{
void bigEndian (juce::MemoryOutputStream& out, uint32_t value, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        out.writeByte ((char) (value >> (8 * b)));
}

// A mono 16-bit AIFF of four frames whose chunk `name` claims `count` records in two bytes.
juce::MemoryBlock aiffClaiming (const char* name, uint32_t frames, uint16_t count)
{
    juce::MemoryOutputStream body;
    body.write ("AIFFCOMM", 8);
    bigEndian (body, 18, 4);
    bigEndian (body, 1, 2);
    bigEndian (body, frames, 4);
    bigEndian (body, 16, 2);
    body.write ("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    body.write (name, 4);
    bigEndian (body, 2, 4);
    bigEndian (body, count, 2);
    body.write ("SSND", 4);
    bigEndian (body, 16, 4);
    body.writeRepeatedByte (0, 16);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    bigEndian (file, (uint32_t) body.getDataSize(), 4);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

juce::MemoryBlock wavClaiming (uint32_t stereoFrames)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + stereoFrames * 4));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (stereoFrames * 4));
    out.writeRepeatedByte (0, 64);
    return out.getMemoryBlock();
}

struct BenchFile
{
    BenchFile (const char* name, const juce::MemoryBlock& bytes)
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zuv-bench", name))
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    ~BenchFile() { file.deleteFile(); }

    juce::File file;
};

juce::MemoryBlock benchBytes (int which)
{
    switch (which)
    {
        case 0: return wavClaiming (1u << 26);
        case 1: return aiffClaiming ("MARK", 4, 65280);
        case 2: return aiffClaiming ("COMT", 4, 65535);
        default: return aiffClaiming ("MARK", 1u << 26, 0);
    }
}

const char* const benchNames[] = { "wav 2^26 frames claimed", "aiff 65280 markers", "aiff 65535 comments",
                                   "aiff 2^26 frames claimed" };

void readBySampleReader (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const bool refused = which == 1 || which == 2; // the claims of frames are files cut short
    const BenchFile input (which == 0 ? ".wav" : ".aiff", benchBytes (which));
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    state.SetLabel (benchNames[which]);

    for (auto _ : state)
    {
        const auto decoded = readAudioFile (formats, input.file, 100'000'000, ChannelSelection::every);

        if (static_cast<bool> (decoded) == refused)
        {
            state.SkipWithError (refused ? "the file was not refused" : "the frames it holds did not load");
            break;
        }
    }
}
BENCHMARK (readBySampleReader)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

// JUCE's AIFF reader alone on the marker and comment bombs, for comparison.
void aiffBombThroughJuceAlone (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const auto bytes = benchBytes (which);
    juce::AiffAudioFormat aiff;
    state.SetLabel (benchNames[which]);

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            aiff.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        benchmark::DoNotOptimize (reader.get());
    }
}
BENCHMARK (aiffBombThroughJuceAlone)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A pipe named as a sample is refused on its type, before anything opens it.
void pipeRefusedByTheSampleReader (benchmark::State& state)
{
    const auto pipe = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zuv-bench", ".wav");

    if (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) != 0)
    {
        state.SkipWithError ("mkfifo failed");
        return;
    }

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (auto _ : state)
        benchmark::DoNotOptimize (readAudioFile (formats, pipe, 100'000'000, ChannelSelection::every).data);

    pipe.deleteFile();
}
BENCHMARK (pipeRefusedByTheSampleReader)->Unit (benchmark::kMicrosecond);
} // namespace
