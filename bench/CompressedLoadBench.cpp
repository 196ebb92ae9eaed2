// What loading a long file costs: a 10-minute stereo 44.1 kHz FLAC, Ogg Vorbis and MP3 (and, to
// set them beside, a 16-bit WAV and AIFF), each read after a small compressed load in the same process (as in a session, where the
// allocator already holds memory), with the peak resident growth set against the decoded size;
// the same files cut at 60 %, as a download cut short, which must cost no more than what they load;
// and a 30-minute one of each, which is too large for a sample and must be refused quickly and
// cheaply. Beside them, an MP3 of one tagged frame followed by 5 MB of junk full of frame
// headers, against the time the mpg123 program takes to decode it (-t). The files are made on
// first use (the MP3s with lame) into the folder ZUV_BENCH_AUDIO names, or one beside this
// program, and kept for later runs and other builds.

#include "presets/AudioFileReader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

namespace
{
constexpr double benchRate = 44100.0;
const char* const extensions[] = { ".flac", ".ogg", ".mp3", ".wav", ".aif" };

juce::File audioFolder()
{
    const auto named = juce::SystemStats::getEnvironmentVariable ("ZUV_BENCH_AUDIO", {});
    const auto folder = named.isNotEmpty() ? juce::File (named)
                                           : juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                 .getSiblingFile ("bench-audio");
    folder.createDirectory();
    return folder;
}

// Music-like stereo: three partials per channel whose pitches and levels move every second, over
// quiet noise, so each codec compresses it about as it compresses music.
void fillSecond (juce::AudioBuffer<float>& block, int second)
{
    juce::Random random (second + 1);
    const int frames = block.getNumSamples();

    for (int c = 0; c < 2; ++c)
    {
        auto* out = block.getWritePointer (c);

        for (int i = 0; i < frames; ++i)
            out[i] = 0.01f * (random.nextFloat() * 2.0f - 1.0f);

        for (int partial = 0; partial < 3; ++partial)
        {
            const double frequency = 110.0 * std::pow (2.0, random.nextDouble() * 4.0);
            const float level = 0.1f + 0.15f * random.nextFloat();

            for (int i = 0; i < frames; ++i)
                out[i] += level * (float) std::sin (6.283185307179586 * frequency * (second * frames + i) / benchRate);
        }
    }
}

bool writeWith (juce::AudioFormat& format, const juce::File& file, int seconds, int quality)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr : format.createWriterFor (stream.get(), benchRate, 2, 16, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    juce::AudioBuffer<float> block (2, (int) benchRate);

    for (int second = 0; second < seconds; ++second)
    {
        fillSecond (block, second);

        if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
            return false;
    }

    return true;
}

// The file of this many seconds in format 0 (FLAC), 1 (Ogg Vorbis at 128 kbit/s), 2 (MP3 at
// 192 kbit/s), 3 (16-bit WAV) or 4 (16-bit AIFF), made if it is not there yet.
juce::File benchFile (int format, int seconds)
{
    const auto file = audioFolder().getChildFile ("music-" + juce::String (seconds) + "s" + extensions[format]);

    if (file.existsAsFile() && file.getSize() > 0)
        return file;

    bool made = false;

    if (format == 0)
    {
        juce::FlacAudioFormat flac;
        made = writeWith (flac, file, seconds, 5);
    }
    else if (format == 1)
    {
        juce::OggVorbisAudioFormat ogg;
        made = writeWith (ogg, file, seconds, 4);
    }
    else if (format == 3)
    {
        juce::WavAudioFormat wav;
        made = writeWith (wav, file, seconds, 0);
    }
    else if (format == 4)
    {
        juce::AiffAudioFormat aiff;
        made = writeWith (aiff, file, seconds, 0);
    }
    else
    {
        const auto wav = file.withFileExtension ("wav");
        juce::WavAudioFormat wavFormat;
        juce::ChildProcess lame;
        made = writeWith (wavFormat, wav, seconds, 0)
            && lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), file.getFullPathName() })
            && lame.waitForProcessToFinish (-1) && lame.getExitCode() == 0;
        wav.deleteFile();
    }

    if (! made)
        file.deleteFile();

    return file;
}

// The 10-minute file of format 0 to 4 with only its first 60 % of bytes.
juce::File cutBenchFile (int format)
{
    const auto file = audioFolder().getChildFile (juce::String ("music-600s-cut-60") + extensions[format]);

    if (file.existsAsFile() && file.getSize() > 0)
        return file;

    juce::MemoryBlock whole;

    if (! benchFile (format, 600).loadFileAsData (whole) || ! file.replaceWithData (whole.getData(), whole.getSize() * 6 / 10))
        file.deleteFile();

    return file;
}

// lame's MP3 of a hundredth of a second of mono (its LAME tag frame and a frame or two of audio),
// then 5 MB of random bytes, none 0xff, with a copy of its frame header every 0 to 1,024 bytes
// (within libmpg123's resync limit), each the start of a frame of junk.
juce::File junkAfterOneFrameFile()
{
    const auto file = audioFolder().getChildFile ("one-frame-then-5-MB-of-junk.mp3");

    if (file.existsAsFile() && file.getSize() > 0)
        return file;

    const auto wav = file.withFileExtension ("wav");
    wav.deleteFile();
    juce::WavAudioFormat wavFormat;
    auto stream = wav.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr : wavFormat.createWriterFor (stream.get(), benchRate, 1, 16, {}, 0));

    if (writer != nullptr)
        stream.release(); // the writer owns it now

    juce::AudioBuffer<float> tone (1, 441);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.3f * (float) std::sin (6.283185307179586 * 441.0 * i / benchRate));

    const bool made = writer != nullptr && writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    writer.reset();
    juce::ChildProcess lame;
    juce::MemoryBlock bytes;

    if (! made
        || ! lame.start (juce::StringArray { "lame", "--quiet", "-b", "128", wav.getFullPathName(), file.getFullPathName() })
        || ! lame.waitForProcessToFinish (-1) || lame.getExitCode() != 0 || ! file.loadFileAsData (bytes)
        || bytes.getSize() < 4)
    {
        wav.deleteFile();
        file.deleteFile();
        return file;
    }

    wav.deleteFile();
    const auto* header = static_cast<const char*> (bytes.getData());
    const char frameHeader[] = { header[0], header[1], header[2], header[3] };
    const auto size = bytes.getSize() + 5'000'000;
    juce::MemoryOutputStream out (bytes, true);
    juce::Random random (61);

    while (out.getDataSize() < size)
    {
        out.write (frameHeader, 4);

        for (int gap = random.nextInt (1025); gap > 0; --gap)
            out.writeByte ((char) random.nextInt (255));
    }

    out.flush();

    if (! file.replaceWithData (out.getData(), out.getDataSize()))
        file.deleteFile();

    return file;
}

// Resident memory now and at its peak since the peak was last reset, in bytes (Linux).
int64_t residentBytes (const char* field)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::stoll (line.substr (std::string (field).size())) * 1024;

    return -1;
}

bool resetResidentPeak() { return static_cast<bool> (std::ofstream ("/proc/self/clear_refs") << "5"); }

struct Load
{
    bool loaded = false;
    int64_t decodedBytes = 0;
    int64_t peakGrowth = 0;
    double seconds = 0.0;
};

// Reads a small compressed file, then `file`, measuring the second read alone.
Load loadAfterASmallOne (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    benchmark::DoNotOptimize (readAudioFile (formats, benchFile (0, 1), 100'000'000, ChannelSelection::every).data);

    Load load;

    if (! resetResidentPeak())
        return load;

    const auto before = residentBytes ("VmRSS:");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto decoded = readAudioFile (formats, file, 100'000'000, ChannelSelection::every);
    load.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    load.peakGrowth = residentBytes ("VmHWM:") - before;
    load.loaded = static_cast<bool> (decoded);

    if (decoded)
        load.decodedBytes = (int64_t) decoded.data->audio->getNumChannels() * decoded.data->audio->getNumSamples()
                          * (int64_t) sizeof (float);

    return load;
}

void reportLoad (benchmark::State& state, const Load& load)
{
    state.SetIterationTime (load.seconds);
    state.counters["peak_growth_MB"] = (double) load.peakGrowth / 1.0e6;
    state.counters["decoded_MB"] = (double) load.decodedBytes / 1.0e6;

    if (load.decodedBytes > 0)
        state.counters["peak_over_decoded"] = (double) load.peakGrowth / (double) load.decodedBytes;
}

// Each iteration loads the file after a small one, reporting its time and peak memory.
void measureLoads (benchmark::State& state, const juce::File& file, const juce::String& label)
{
    state.SetLabel (label.toStdString());

    for (auto _ : state)
    {
        const auto load = loadAfterASmallOne (file);

        if (! load.loaded)
        {
            state.SkipWithError ("the file did not load");
            break;
        }

        reportLoad (state, load);
    }
}

// Arguments: the format (0 FLAC, 1 Ogg Vorbis, 2 MP3, 3 WAV, 4 AIFF).
void tenMinuteLoad (benchmark::State& state)
{
    const auto format = (int) state.range (0);
    measureLoads (state, benchFile (format, 600), juce::String ("10 min stereo ") + extensions[format]);
}
BENCHMARK (tenMinuteLoad)->DenseRange (0, 4)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

// Arguments: the format (0 FLAC, 1 Ogg Vorbis, 2 MP3, 3 WAV, 4 AIFF).
void tenMinutesCutAtSixtyPercentLoad (benchmark::State& state)
{
    const auto format = (int) state.range (0);
    measureLoads (state, cutBenchFile (format), juce::String ("10 min stereo cut at 60 % ") + extensions[format]);
}
BENCHMARK (tenMinutesCutAtSixtyPercentLoad)->DenseRange (0, 4)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

// The load's time beside that of `mpg123 -t` over the same file (a process started and run to its end).
void junkAfterOneMp3FrameLoad (benchmark::State& state)
{
    const auto file = junkAfterOneFrameFile();
    state.SetLabel ("one tagged MP3 frame, then 5 MB of junk of frame headers");

    for (auto _ : state)
    {
        const auto load = loadAfterASmallOne (file);

        if (! load.loaded)
        {
            state.SkipWithError ("the file did not load");
            break;
        }

        juce::ChildProcess mpg123;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (! mpg123.start (juce::StringArray { "mpg123", "-q", "-t", file.getFullPathName() }, 0)
            || ! mpg123.waitForProcessToFinish (-1))
        {
            state.SkipWithError ("mpg123 did not run");
            break;
        }

        const auto mpg123Seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        reportLoad (state, load);
        state.counters["mpg123_t_ms"] = mpg123Seconds * 1000.0;
        state.counters["load_over_mpg123_t"] = load.seconds / mpg123Seconds;
    }
}
BENCHMARK (junkAfterOneMp3FrameLoad)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

// Arguments: the format (0 FLAC, 1 Ogg Vorbis, 2 MP3). 30 minutes of stereo are 158,760,000
// samples, over the 2^27 a sample holds.
void thirtyMinuteRefusal (benchmark::State& state)
{
    const auto format = (int) state.range (0);
    const auto file = benchFile (format, 1800);
    state.SetLabel ((juce::String ("30 min stereo ") + extensions[format]).toStdString());

    for (auto _ : state)
    {
        const auto load = loadAfterASmallOne (file);

        if (load.loaded)
        {
            state.SkipWithError ("the file was not refused");
            break;
        }

        reportLoad (state, load);
    }
}
BENCHMARK (thirtyMinuteRefusal)->DenseRange (0, 2)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace
