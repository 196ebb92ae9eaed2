// Renders and instruction counts of the shared scenario, for comparing two builds of the engine.
//
//   zuv_scenario render DIR         every mode and the default path in a few set-ups, written to DIR as
//                                   raw interleaved float32 files named <set-up>-mode<m>.f32
//   zuv_scenario count MODE VOICES  warms up, then renders the blocks that callgrind counts
//                                   (--toggle-collect='*measuredBlocks*')
#include "support/SharedScenario.h"

#include <cstdio>
#include <functional>
#include <string>

namespace
{
using namespace sharedScenario;

struct SetUp
{
    const char* name;
    int voices;
    double rate;
    int block;
    int frames;
    int playback;                                  // working loop mode: 0 ONCE, 1 forward, 2 ping-pong
    std::function<void (Instance&)> controls;      // after the mode is chosen
    std::function<void (Instance&, int frame)> notes; // queued into `midi` before each block
};

void holdEvery (Instance& s, int voices, int frame)
{
    if (frame == 0)
        for (int i = 0; i < voices; ++i)
            s.midi.addEvent (juce::MidiMessage::noteOn (1, heldKey (i, voices), (juce::uint8) velocity), 0);
}

const SetUp setUps[] {
    { "scenario", 128, hostRate, blockSize, 48000, loopForward, [] (Instance&) {},
      [] (Instance& s, int frame) { holdEvery (s, 128, frame); } },

    // The project's own benchmark settings, at another host rate and an odd block, with varied
    // velocities and half the notes released mid-way.
    { "bright", 48, 44100.0, 173, 44100, loopForward,
      [] (Instance& s) {
          setParameter (s.p, "cutoff", 6000.0f);
          setParameter (s.p, "resonance", 0.3f);
      },
      [] (Instance& s, int frame) {
          for (int i = 0; i < 48; ++i)
          {
              if (frame == 0)
                  s.midi.addEvent (juce::MidiMessage::noteOn (1 + i / 16, 36 + i, (juce::uint8) (20 + i * 107 / 47)), i % 7);
              else if (frame == 22050 && i % 2 == 0)
                  s.midi.addEvent (juce::MidiMessage::noteOff (1 + i / 16, 36 + i), 3);
          }
      } },

    // High resonance, the cutoff swept by an LFO, ping-pong loops, a bend, an odd voice count.
    { "swept", 21, 96000.0, 301, 72000, 2,
      [] (Instance& s) {
          setParameter (s.p, "resonance", 0.8f);
          setParameter (s.p, "cutoff", 2500.0f);
          setParameter (s.p, "lfo1Destination", 1.0f);
          setParameter (s.p, "lfo1Depth", 0.6f);
          setParameter (s.p, "lfo1Rate", 0.4f);
      },
      [] (Instance& s, int frame) {
          if (frame == 0)
              for (int i = 0; i < 21; ++i)
                  s.midi.addEvent (juce::MidiMessage::noteOn (1, 30 + 3 * i, (juce::uint8) (60 + i)), 0);
          else if (frame == 301 * 80)
              s.midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 17);
      } },

    // One-shot notes over every key: the high ones end mid-block, inside voice groups.
    { "once", 128, hostRate, 64, 24000, 0,
      [] (Instance& s) { setParameter (s.p, "resonance", 0.1f); },
      [] (Instance& s, int frame) { holdEvery (s, 128, frame); } },
};

bool render (const juce::File& dir)
{
    dir.createDirectory();

    for (const auto& setUp : setUps)
    {
        for (int mode = defaultPath; mode <= 9; ++mode)
        {
            Instance s (mode, setUp.voices, false, setUp.rate, setUp.block);

            if (setUp.playback != loopForward)
                s.p.setZoneWorkingLoop (processorAccess::selectedZone (s.p), loopStart, loopEnd, setUp.playback);

            setUp.controls (s);
            juce::MemoryOutputStream out;

            for (int frame = 0; frame < setUp.frames; frame += setUp.block)
            {
                setUp.notes (s, frame);
                s.renderBlock();

                for (int i = 0; i < setUp.block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float v = s.buffer.getSample (ch, i);
                        out.write (&v, sizeof v);
                    }
            }

            const auto file = dir.getChildFile (juce::String (setUp.name) + "-mode" + juce::String (mode) + ".f32");

            if (! file.replaceWithData (out.getData(), out.getDataSize()))
                return false;
        }
    }

    return true;
}

// The only blocks callgrind counts.
[[gnu::noinline]] void measuredBlocks (Instance& s, int blocks)
{
    for (int i = 0; i < blocks; ++i)
        s.renderBlock();
}

int count (int mode, int voices)
{
    Instance s (mode, voices);

    for (int i = 0; i < 20; ++i)
        s.renderBlock();

    measuredBlocks (s, 10);
    return s.activeVoices() == voices ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    try
    {
        if (command == "render" && argc == 3)
            return render (juce::File (argv[2])) ? 0 : 1;

        if (command == "count" && argc == 4)
            return count (std::stoi (argv[2]), std::stoi (argv[3]));
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }

    std::fprintf (stderr, "usage: zuv_scenario render DIR | count MODE VOICES\n");
    return 2;
}
