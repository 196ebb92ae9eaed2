// Reads a Kontakt instrument whose mapping is arbitrary bytes, as if the mapping tool had printed
// them, in a private library holding a few real and broken samples. The first byte chooses the
// group and recovery. What is read must be 1..160 zones with audio and keys and velocities in
// 0..127, low never above high; a refusal names the instrument.

#include "formats/KontaktInstrumentReader.h"
#include "FuzzSupport.h"

namespace
{
void writeTone (const juce::File& file, int frames)
{
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));

    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
    check (writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames));
}

struct Workspace
{
    Workspace()
    {
        formats.registerBasicFormats();
        instrument.getParentDirectory().createDirectory();
        instrument.replaceWithText ("nki");
        writeTone (samples.getChildFile ("Pad C3.wav"), 64);
        writeTone (samples.getChildFile ("Strings/Pad_E4.wav"), 32);
        samples.getChildFile ("broken.wav").replaceWithText ("RIFF junk");
        samples.getChildFile ("Pad G2.ncw").replaceWithText ("not NCW");
    }

    FuzzFolder temporary { "zuv-kontakt-fuzz" };
    juce::File instrument = temporary.folder.getChildFile ("Library/Instruments/Pad.nki");
    juce::File samples = temporary.folder.getChildFile ("Library/Samples");
    juce::AudioFormatManager formats;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;

    static Workspace workspace;
    const auto mode = data[0];
    const auto parsed = parseKontaktMapping (decodeKontaktToolOutput (juce::MemoryBlock (data + 1, size - 1)));
    const auto mapping = parsed.isUsable() ? ReadResult<KontaktMapping> { parsed, {} }
                                           : ReadResult<KontaktMapping>::refused ("no mapping");

    const juce::String groups[] = { {}, "Strings", "Audio samples", "Pad" };
    const KontaktImportRequest request { workspace.instrument, groups[mode & 3],
                                         (mode & 4) != 0 ? workspace.samples : juce::File(), (mode & 8) != 0 };
    const auto read = readKontaktInstrument (request, mapping, workspace.formats);

    if (! read)
    {
        check (read.error.startsWith ("NKI: " + workspace.instrument.getFullPathName()));
        return 0;
    }

    const auto& zones = read.data->zones;
    check (! zones.empty() && (int) zones.size() <= maxKontaktZones);

    for (const auto& zone : zones)
    {
        check (zone.audio != nullptr && zone.audio->getNumChannels() >= 1 && zone.audio->getNumSamples() >= 1);
        check (zone.sourceRate > 0.0 && zone.sourcePath.isNotEmpty());
        check (zone.rootKey >= 0 && zone.rootKey <= 127);
        check (zone.lowKey >= 0 && zone.lowKey <= zone.highKey && zone.highKey <= 127);
        check (zone.lowVelocity >= 0 && zone.lowVelocity <= zone.highVelocity && zone.highVelocity <= 127);
    }

    return 0;
}
