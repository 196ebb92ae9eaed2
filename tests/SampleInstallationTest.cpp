#include <gtest/gtest.h>
#include "core/PluginProcessor.h"

namespace {
struct Probe : juce::InputStream
{
    std::unique_ptr<juce::InputStream> in; int zeroReads = 0, shortReads = 0; bool log = false;
    Probe (std::unique_ptr<juce::InputStream> s) : in (std::move (s)) {}
    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    bool isExhausted() override { return in->isExhausted(); }
    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 p) override { return in->setPosition (p); }
    int read (void* d, int n) override { auto pos = in->getPosition(); int r = in->read (d, n); if (log) { if (r == 0 && n > 0) ++zeroReads; if (r < n) { ++shortReads; printf("  short read at %lld: %d of %d (total %lld)\n", (long long) pos, r, n, (long long) getTotalLength()); } } return r; }
};
}

TEST (Experiment, Reads)
{
    juce::AudioFormatManager fm; fm.registerBasicFormats();
    auto dir = juce::File ("/tmp/siexp");
    juce::AudioBuffer<float> buf (2, 44100);
    for (int c = 0; c < 2; ++c) for (int i = 0; i < 44100; ++i) buf.setSample (c, i, 0.5f * std::sin (0.05f * i * (c + 1)));
    juce::WavAudioFormat wav; juce::AiffAudioFormat aiff; juce::FlacAudioFormat flac; juce::OggVorbisAudioFormat ogg;
    std::vector<std::pair<juce::AudioFormat*, juce::String>> fmts { { &wav, "t.wav" }, { &aiff, "t.aiff" }, { &flac, "t.flac" }, { &ogg, "t.ogg" } };
    for (auto& [f, name] : fmts)
    {
        auto file = dir.getChildFile (name); file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> w (f->createWriterFor (new juce::FileOutputStream (file), 44100, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (buf, 0, buf.getNumSamples()); w.reset();
    }
    juce::ChildProcess cp; cp.start (juce::StringArray { "lame", "--quiet", "-b", "128", dir.getChildFile ("t.wav").getFullPathName(), dir.getChildFile ("t.mp3").getFullPathName() }); cp.waitForProcessToFinish (20000);
    for (auto name : { "t.wav", "t.aiff", "t.flac", "t.ogg", "t.mp3" })
    {
        for (double frac : { 1.0, 0.6, 0.995 })
        {
            auto file = dir.getChildFile (name);
            juce::MemoryBlock mb; file.loadFileAsData (mb);
            mb.setSize ((size_t) (mb.getSize() * frac));
            auto probe = new Probe (std::make_unique<juce::MemoryInputStream> (mb, true));
            auto* format = fm.findFormatForFileExtension (file.getFileExtension());
            std::unique_ptr<juce::AudioFormatReader> r (format->createReaderFor (probe, true));
            printf ("%s frac %.3f reader %p\n", name, frac, (void*) r.get());
            if (! r) continue;
            printf (" length %lld ch %d rate %f\n", (long long) r->lengthInSamples, (int) r->numChannels, r->sampleRate);
            probe->log = true;
            juce::AudioBuffer<float> out ((int) r->numChannels, (int) r->lengthInSamples);
            bool ok = r->read (&out, 0, (int) r->lengthInSamples, 0, true, true);
            printf (" ok %d zeroReads %d shortReads %d exhausted %d\n", ok, probe->zeroReads, probe->shortReads, probe->isExhausted());
        }
    }
}
