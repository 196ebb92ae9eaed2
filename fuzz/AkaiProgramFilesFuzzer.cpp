// Feeds arbitrary bytes to the Akai program readers as a program file beside a few samples: the
// S1000/S3000 reader as a ".p1" file, as a disk program with 150- and 192-byte records and with a
// stereo partner map, and the Z4/Z8/S5000 reader. Each must refuse with a message or describe zones
// the sampler can hold, playing decoded audio over valid ranges.

#include "formats/AkaiS1000ProgramReader.h"
#include "formats/AkaiZ4ProgramReader.h"
#include "presets/AudioFileReader.h"
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>

namespace
{
void putSample (const juce::File& file, int frames, size_t header, bool disk)
{
    juce::MemoryBlock bytes (header + 2 * (size_t) frames, true);
    auto* b = static_cast<uint8_t*> (bytes.getData());
    b[0] = 3;
    b[2] = 60;

    if (disk)
    {
        b[19] = 2;
        b[26] = (uint8_t) frames;
        b[138] = 0x44; // 44100
        b[139] = 0xAC;
    }

    for (int k = 0; k < frames; ++k)
        b[header + 2 * (size_t) k + 1] = (uint8_t) k;

    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Samples every name made of the builder's letters can reach: "A" plain and disk, stereo halves.
const juce::File& workFolder()
{
    static const auto& folder = []() -> const juce::File&
    {
        const auto& f = fuzzWorkFolder ("zuv-akai-program-fuzz");
        putSample (f.getChildFile ("A.s1"), 100, 150, false);
        putSample (f.getChildFile ("B.s3"), 100, 192, true);
        putSample (f.getChildFile ("PAD-L.s3"), 64, 192, true);
        putSample (f.getChildFile ("PAD-R.s3"), 64, 192, true);
        return f;
    }();

    return folder;
}

void checkDescription (const ReadResult<InstrumentDescription>& read)
{
    if (! read)
    {
        check (read.error.isNotEmpty());
        return;
    }

    const auto& zones = read.data->zones;
    check (! zones.empty() && zones.size() <= 160);

    for (size_t i = 0; i < zones.size(); ++i)
    {
        const auto& z = zones[i];
        check (z.index == (int) i && z.hasAudio() && z.audio->getNumChannels() <= 2);
        check (z.rootKey >= 0 && z.rootKey <= 127 && z.lowKey >= 0 && z.lowKey <= z.highKey && z.highKey <= 127);
        check (z.lowVelocity >= 0 && z.lowVelocity <= z.highVelocity && z.highVelocity <= 127);
        check (std::isfinite (z.gain) && z.gain >= 0.0f && z.pan >= -1.0f && z.pan <= 1.0f && std::abs (z.tune) <= 2400.0f);
        check (z.nativeLoopStart >= 0.0 && z.nativeLoopStart <= z.nativeLoopEnd && z.nativeLoopEnd <= 1.0);
        check (z.playbackMode >= -1 && z.playbackMode <= 3);
    }

    if (read.data->akaiProgram.has_value())
        check (read.data->akaiProgram->instruments.size() == 1
               && read.data->akaiProgram->instruments[0].layers.size() >= zones.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Keygroup links are 16-bit: nothing past this is ever read.
    if (size > 66000)
        return 0;

    static juce::AudioFormatManager formats;

    if (formats.getNumKnownFormats() == 0)
        registerSampleFormats (formats);

    const std::map<juce::String, juce::String> partners { { "PAD-L", "PAD-R" }, { "B", "A" } };

    for (const auto* name : { "PROG.p1", "PROG.p3" })
    {
        const auto file = workFolder().getChildFile (name);
        check (file.replaceWithData (data, size));
        checkDescription (readAkaiS1000Program (file, false, nullptr));
        checkDescription (readAkaiS1000Program (file, true, nullptr));
        checkDescription (readAkaiS1000Program (file, true, &partners));
        file.deleteFile();
    }

    const auto z4 = workFolder().getChildFile ("PROG.akp");
    check (z4.replaceWithData (data, size));
    const auto read = readAkaiZ4Program (z4, formats, 1'000'000);
    checkDescription (read);
    check (! read || ! read.data->writesRootNote);
    z4.deleteFile();
    return 0;
}
