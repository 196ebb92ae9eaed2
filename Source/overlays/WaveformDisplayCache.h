#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

// A per-channel peak pyramid of one sample buffer, so that a waveform of any zoom is drawn from a
// few summaries per pixel column instead of every frame. Level 0 summarises blocks of 64 frames;
// each further level merges pairs of the level below until one entry is left. Only channels 0
// and 1 are summarised. Message thread only: the editor and its overlays share one cache and
// paint one at a time; the buffer is never written once shared, so it is read without a lock.
class WaveformDisplayCache
{
public:
    static constexpr int blockSize = 64;

    // One run of frames of one channel. Sums, not means, so merged entries keep the RMS exact.
    struct Peaks
    {
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
        double sumSquares = 0.0;
        int count = 0; // 0: empty, contributes nothing

        void add (float sample) noexcept;
        void merge (const Peaks& other) noexcept;
    };

    // Index 0 = channel 0, index 1 = channel 1 (empty for a mono buffer).
    using Level = std::array<std::vector<Peaks>, 2>;

    WaveformDisplayCache() = default;
    ~WaveformDisplayCache();

    // Summarises `buffer` unless it is the buffer summarised already (the same object, whatever
    // its contents); null empties the cache.
    void setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer);

    const std::shared_ptr<const juce::AudioBuffer<float>>& getSource() const noexcept { return source; }
    const std::vector<Level>& getLevels() const noexcept { return levels; }
    int getNumChannels() const noexcept;

    // The summary of frames [start, end) of `channel`: raw samples up to the first block edge,
    // the largest whole pyramid entries that fit, then raw samples to the end.
    Peaks summarise (int channel, int start, int end) const;

private:
    std::shared_ptr<const juce::AudioBuffer<float>> source;
    std::vector<Level> levels;

    JUCE_DECLARE_NON_COPYABLE (WaveformDisplayCache)
};

// Draws frames viewStart..viewEnd (fractions 0..1 of the buffer's length) of `buffer` into `area`,
// one lane per summarised channel: per pixel column the min/max envelope with its outlines and
// the RMS band. `leftInset` and `rightInset` pixels stay free at the area's edges. The cache is
// given `buffer` first, so it always describes what is drawn.
void drawPrecisionWaveform (juce::Graphics& g, juce::Rectangle<float> area, WaveformDisplayCache& cache,
                            std::shared_ptr<const juce::AudioBuffer<float>> buffer, float viewStart, float viewEnd,
                            float leftInset, float rightInset);
