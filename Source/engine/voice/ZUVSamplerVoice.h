/*
 * Turns a held note into sound in two passes over short chunks of frames: the first moves the
 * voice through its sample and envelopes, the second reads, filters and pans what the first laid
 * down. Setters feed both, some storing values that wait for the next startNote, so a change to
 * them leaves the sounding note alone. Several voices can also go through the second pass
 * together, in static methods that take arrays of voices. The state is in plain members without
 * locks or atomics, so setters, state queries and rendering must not overlap on different threads.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/kernels/AntiAliasKernel.h"
#include "engine/kernels/LaneWidth.h"
#include "engine/filters/BiquadCascade.h"
#include "engine/filters/CmiTrackingFilter.h"
#include "engine/filters/EiiAnalogFilter.h"
#include "engine/filters/EiiiAnalogFilter.h"
#include "engine/character/KarvoManager.h"
#include "engine/character/KarvoParameters.h"
#include "engine/filters/OnePoleSmoother.h"
#include "engine/voice/SegmentEnvelope.h"
#include "engine/voice/VoiceControls.h"
#include "presets/RolandModel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

// A forward declaration is enough here, because the class only stores a pointer to it; code that
// reaches into the zone needs the full type.
class ZUVSamplerSound;

// One of the synthesiser's 128 voices: plays one zone (or one layer of a Roland patch) through
// the character stage, the filter, the envelopes and the pan.
class ZUVSamplerVoice : public juce::SynthesiserVoice
{
public:
    ZUVSamplerVoice();
    ~ZUVSamplerVoice() override;

    bool canPlaySound (juce::SynthesiserSound*) override;
    // Picks up what the "next note" setters have stored, so those must be called before the
    // synthesiser starts the note, not after.
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    // With allowTailOff false the synthesiser expects the voice to be free when this returns; with
    // true the voice may go on sounding and must clear its note itself once the tail is over.
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void aftertouchChanged (int newAftertouchValue) override;
    void channelPressureChanged (int newChannelPressureValue) override;
    // Overriding this float version would hide the base class's double version of the same name;
    // the using declaration below brings it back into overload resolution.
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    // Renders two, four or maxGroup voices one after the other, with the same results; their
    // per-frame work runs side by side, which saves time where their filters would each wait on
    // long chains of steps.
    static constexpr int maxGroup = 8;
    // Static, since no voice leads the group: every voice comes in through the array, and they all
    // share one output buffer and one range of samples. Other group sizes have no rendering here,
    // so a caller with five voices, for example, has to split them, as in four and one.
    static void renderGroup (ZUVSamplerVoice* const* voices, int numVoices, juce::AudioBuffer<float>& output,
                             int startSample, int numSamples);

    // Whether renderGroup gains anything with this voice: its filter (EII or EIII) can share its
    // chain with other voices'.
    bool gainsFromPairing() const noexcept;

    // Set once by the processor.
    void setVoiceIndex (int index) noexcept { voiceIndex = index; }
    int getVoiceIndex() const noexcept { return voiceIndex; }

    // Parameter push. "Next note" setters only store what the next startNote uses.
    void setRolandLayer (const zuvRoland::Tone& tone, float gain, float detuneCents); // next note
    void setPerformanceControls (float pitchWheel, float modWheel);
    void setVelocityModulation (float toAmplitude, float toCutoff, float toPan);
    void setNoiseLevel (float level);
    void setGlideControls (float glide, float time);                                 // next note
    void setSampleRange (float start, float end);
    void setLoopRange (float start, float end);
    void setPlaybackMode (int mode);
    void setLoopFades (float fadeIn, float fadeOut);
    void setEnvelope (float attack, float decay, float sustain, float release);     // next note
    void setFilterEnvelope (float attack, float decay, float sustain, float release);
    void setTune (float semitones);                                                  // next note
    void setRootNote (int note);
    float getPlaybackPosition() const;

    // Per-block controls of the rendering.
    void setModulation (const VoiceModulation& modulation);
    void setLfoOscillators (const LfoOscillators& oscillators);
    void setPan (float pan);
    void setCharacter (float drive, int bitsChoice, float rate);

    // Filter. setFilterControls also sends the cutoff and resonance to the character engines,
    // after setKarvo (which overwrites them).
    void setFilterControls (const FilterControls& controls);
    void setFilter (double sampleRate, float cutoffHz, float resonance, int filterType);
    // Whether setFilter with this type would switch the filter (and so reset its stages and settle
    // the tracking smoothers).
    bool switchesFilter (int newFilterType) const noexcept;
    void updateFilterCoefficients (float cutoffHz, float resonance);
    void setEiiAnalogControls (float envelopeAmount, float keyTracking, float velocityResonance,
                               float velocityAttack, bool variation);
    // The filter keeps memory between samples, so a call is not a pure calculation: it moves the
    // filter of that channel on. Use it for one sample after another, in order, and not on top of
    // a running render of the same voice.
    float processEiiAnalogSample (float x, int channel, float cutoffHz, float resonance);
    float processEiiiAnalogSample (float x, int channel, float cutoffHz, float resonance);
    float processCmiIixTrackingSample (float x, int channel, double baseHz, float ratio);
    // Takes both channels of one frame and replaces them in place, so the caller must keep a copy
    // if it still needs the unfiltered values.
    void processEiiAnalogStereo (float& left, float& right, float cutoffHz, float resonance);
    void processEiiiAnalogStereo (float& left, float& right, float cutoffHz, float resonance);

    // Character.
    void prepareKarvo (double sampleRate);
    // If this comes last in a parameter push, the engines keep the cutoff and resonance written
    // here until the next setFilterControls.
    void setKarvo (const KarvoParameters& parameters);

    // The registers its quickest rendering runs in; both widths sound the same.
    void setLaneWidth (LaneWidth width) noexcept { laneWidth = width; }

    // Polyphony: whether the voice may take new notes, and the short fade of a voice pushed out.
    void setNoteEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    bool isNoteEnabled() const noexcept { return enabled; }
    // Disabling the voice with setNoteEnabled only sets a flag and leaves a sounding note
    // untouched; this is the separate step that takes such a note away, with a fade in place of a
    // click.
    void startQuickStopFade() noexcept;

    // Hands out the voice's own manager, not a copy, so changes through it act on this voice at
    // once and the reference must not outlive the voice.
    KarvoManager& getKarvoManager() noexcept { return karvo; }
    const KarvoManager& getKarvoManager() const noexcept { return karvo; }

    //==============================================================================
    // State a test or the processor may look at.
    struct NoteState
    {
        double position, pitchRatio, targetPitchRatio, sampleRangeStart, sampleRangeEnd;
        double activeLoopStart, activeLoopEnd;
        int activeMode, direction;
        float velocity, level, pitchBend, modWheel, pressure, brightness;
        int rootNote, stopFadeCounter, stopFadeLength, glideSamplesLeft;
        bool rolandLayer, slicePlayback, sliceOneShot, loopReleased, stopAtEnd, endReached;
        int requestedMode;
    };
    // Returns a copy of the values at the moment of the call; it does not follow the voice
    // afterwards.
    NoteState getNoteState() const noexcept;

private:
    void clearVoice();
    void resetDedicatedFilters();
    int stopFadeSamples() const noexcept;
    void releaseEnvelopes();
    void releaseFilterEnvelopeIfRunning();

    // Rendering, in chunks of frames: first the voice's own course (position, loops, envelopes,
    // modulation, fades), then the sound of those frames (sample reads, filter controls,
    // character engine, filter, reduction and pan). See renderNextBlock.
    struct BlockValues;
    // Declared without a body, as the signatures below take it by reference or pointer, which an
    // incomplete type allows. It carries the results of the first pass into the second, so
    // anything the sound needs about a frame's course has to be put in here.
    struct FrameChunk;
    // voiceEnds comes back through the reference, so the end of the voice is known before its last
    // frames are sounded; finishChunk then gets it by value.
    int advanceFrames (const BlockValues&, FrameChunk&, int firstSample, int count, bool& voiceEnds) noexcept;
    // Shares its name and parameters with the overload above. The compiler cannot deduce steady,
    // so a plain call reaches the overload above, and this one needs its argument written out, as
    // in advanceFrames<true>. Being a compile-time choice, the test of steady costs nothing per
    // frame.
    template <bool steady>
    int advanceFrames (const BlockValues&, FrameChunk&, int firstSample, int count, bool& voiceEnds) noexcept;
    bool isSteady (const BlockValues&) const noexcept;
    void stepRetriggeredLfos (int frames) noexcept;
    bool runsPlainCascade (const BlockValues&) const noexcept;
    // Static like the other readers below: it sees the block values and the chunk but not the
    // voice. The voice's position may already stand at the end of the chunk when frames are read,
    // so it has to come from what the chunk recorded.
    static void readFrames (const BlockValues&, FrameChunk&, int first, int end) noexcept;
    [[gnu::always_inline]] static std::array<float, 2> readFrame (const BlockValues&, const FrameChunk&, size_t frame) noexcept;
    // Kept out of line and marked cold, so that its code does not swell the loops into which
    // readFrame is inlined.
    [[gnu::cold, gnu::noinline]] static std::array<float, 2> readUnusualFrame (const BlockValues&, const FrameChunk&,
                                                                               size_t frame) noexcept;
#if defined (__SSE2__)
    struct UsualFrameReader;
#endif
    [[gnu::always_inline]] static std::array<float, 2> readFrameWith (const BlockValues&, const FrameChunk&, size_t frame,
                                                                      const AntiAliasKernel::Slices&) noexcept;
    struct ChunkSound;
#if defined (__SSE2__)
    // This group exists only where SSE2 is available, so calls to it need the same guard, and
    // other builds must get their sound from the general path.
    bool runsSteadyPlain (const BlockValues&) const noexcept;
    bool runsWidestLanes() const noexcept;
    int steadyPlainChunk (BlockValues&, FrameChunk&, ChunkSound&, int count, bool& voiceEnds) noexcept;
    // The attribute lets the compiler use AVX instructions in this one function, even if the rest
    // of the build does not. Calling it on a processor without AVX would stop the program with an
    // illegal instruction, so the choice must be made at run time before the call.
    [[gnu::target ("avx")]] int steadyPlainChunkAvx (BlockValues&, FrameChunk&, ChunkSound&, int count, bool& voiceEnds) noexcept;
    int steadyPlainChunkSse (BlockValues&, FrameChunk&, ChunkSound&, int count, bool& voiceEnds) noexcept;
    // Forced inline, so its body is compiled with the instruction set of whichever function calls
    // it; as an ordinary function it would be built once, for the base instruction set.
    [[gnu::always_inline]] int runSteadyPlainChunk (BlockValues&, FrameChunk&, ChunkSound&, int count, bool& voiceEnds) noexcept;
#endif
    bool beginBlock (BlockValues&, const juce::AudioBuffer<float>& output);
    void renderChunks (BlockValues&, juce::AudioBuffer<float>& output, int startSample, int numSamples);
    // The default leaves controlsFrameByFrame off; a caller that wants to run the controls itself
    // for each frame has to ask for it.
    int startChunk (BlockValues&, FrameChunk&, ChunkSound&, int firstSample, int wanted, bool& voiceEnds,
                    bool controlsFrameByFrame = false) noexcept;
    bool finishChunk (BlockValues&, const FrameChunk&, ChunkSound&, int count, juce::AudioBuffer<float>& output,
                      int firstSample, bool voiceEnds);
    // The sound pass is cut into a beginning, the frames and a finish. The state between them
    // lives in ChunkSound rather than in locals, which lets the middle part run for one voice or
    // for a whole group.
    void beginSound (BlockValues&, FrameChunk&, ChunkSound&, int count, bool controlsFrameByFrame) noexcept;
    void controlFrame (BlockValues&, FrameChunk&, ChunkSound&) noexcept;
    void settleSound (BlockValues&, FrameChunk&, ChunkSound&, int count) noexcept;
    void soundFrames (BlockValues&, FrameChunk&, ChunkSound&, int count) noexcept;
    bool runsCmiAlone (const BlockValues&) const noexcept;
    [[gnu::noinline]] void cmiFrames (const BlockValues&, const FrameChunk&, ChunkSound&, int count) noexcept;
    // The EII filters of a group of four or eight voices, running together (a pair never holds one).
    template <int numVoices>
    using EiiGroup = std::optional<EiiAnalogFilter::Group<std::max (numVoices, 4)>>;
    // The E2 engines of a group of four or eight voices whose frames are their engines' output as
    // it is, running together.
    template <int numVoices>
    using E2Group = std::optional<E2Karvo::Group<std::max (numVoices, 4)>>;
    // Each voice has its own entry in counts, so the voices of a group need not have the same
    // number of frames in a chunk. BlockValues, FrameChunk and ChunkSound are parallel arrays too:
    // index i has to mean the same voice in all of them.
    template <int numVoices>
    static void soundFrameGroup (ZUVSamplerVoice* const* voices, BlockValues*, FrameChunk*, ChunkSound*, const int* counts) noexcept;
    // For a pair, std::max (2, 4) makes EiiGroup<2> the same type as EiiGroup<4>, so Group is
    // never instantiated for two voices and the optional simply stays empty; eight voices give
    // Group<8>. The frames array holds one stereo frame per voice.
    template <int numVoices>
    [[gnu::always_inline]] static void filterGroup (int filter, ZUVSamplerVoice* const* voices, std::array<float, 2>* frames,
                                                    EiiGroup<numVoices>& eiiGroup) noexcept;
    template <int numVoices>
    [[gnu::always_inline]] static void filterPairs (int filter, ZUVSamplerVoice* const* voices, std::array<float, 2>* frames) noexcept;
    // Takes the output as channel pointers, not as a buffer, so the caller must have made sure
    // that count frames fit behind each of them.
    void finishSound (BlockValues&, const FrameChunk&, ChunkSound&, int count, float* const* output) noexcept;
    float applyFrameControls (BlockValues&, const FrameChunk&, size_t frame) noexcept;
    std::array<float, 2> soundFrame (const BlockValues&, const FrameChunk&, size_t frame) noexcept;
    // fz1Output is optional and null by default, so it must be tested before it is read.
    [[gnu::always_inline]] std::array<float, 2> sourceFrame (const BlockValues&, const FrameChunk&, size_t frame,
                                                             const std::array<float, 2>* fz1Output = nullptr) noexcept;
    template <int numVoices>
    [[gnu::always_inline]] static void fz1SourceFrames (ZUVSamplerVoice* const* voices, const BlockValues*, const FrameChunk*,
                                                        const ChunkSound*, std::array<float, 2>* frames) noexcept;
    bool runsFz1Stereo (const BlockValues&) const noexcept;
    bool framesAreE2Output (const BlockValues&) const noexcept;
    template <int numVoices>
    [[gnu::always_inline]] static bool e2SourceFrames (ZUVSamplerVoice* const* voices, const BlockValues*, const FrameChunk*,
                                                       const ChunkSound*, std::array<float, 2>* frames,
                                                       E2Group<numVoices>& e2Group) noexcept;
    void processCmiIixTrackingStereo (float& left, float& right) noexcept;
    [[gnu::always_inline]] void filterFrame (const BlockValues&, std::array<float, 2>& frame) noexcept;
    [[gnu::always_inline]] void finishFrame (const BlockValues&, std::array<float, 2>& frame) noexcept;
    int pairableFilter (const BlockValues&) const noexcept;
    bool controlsAreSettled (int blockMode) const noexcept;
    bool isTrackingFilter() const noexcept;
    [[gnu::always_inline]] static std::array<float, 2> readSource (const BlockValues&, const AntiAliasKernel::Slices&, double position,
                                            double ratio) noexcept;
    // A kernel reads neighbours on both sides of the position, and close to an edge some of them
    // would lie outside the source. That rarer case has its own function, out of line, to keep
    // readSource short where it is inlined.
    [[gnu::noinline]] static std::array<float, 2> readSourceNearEdges (const BlockValues&, double position,
                                                                       double ratio) noexcept;
    // Being const, it cannot move the phase on: asking twice for the same sampleIndex gives the
    // same value, and the phases must be advanced elsewhere. lfo has to be 0 or 1, the size of the
    // arrays it stands for.
    float lfoValue (int lfo, int sampleIndex) const noexcept;

    // Sizes the per-channel memories below, so a channel index into them must be 0 or 1. Raising
    // it alone would not add channels, as frames are passed around as pairs of floats.
    static constexpr int numChannelStates = 2;

    // Counts as an owner of the sound, which stays alive while this holds it. The raw pointer
    // below owns nothing and is valid only while something else keeps the zone alive.
    juce::SynthesiserSound::Ptr heldSound;
    ZUVSamplerSound* playingZone = nullptr;

    juce::ADSR ampEnvelope;
    // Attack, decay and release in seconds, sustain as a level from 0 to 1. With sustain at 1 the
    // decay has nowhere to fall, so the default holds full level until the release.
    juce::ADSR::Parameters ampEnvelopeParameters { 0.1f, 0.1f, 1.0f, 0.1f };
    juce::ADSR filterEnvelope;
    zuvRoland::SegmentEnvelope tvaEnvelope, tvfEnvelope;

    // The pending values belong to the next note and the layer values to the sounding one. Merging
    // them would let a setRolandLayer call change a note in mid-flight.
    zuvRoland::Tone pendingTone, layerTone;
    float pendingLayerGain = 1.0f, pendingLayerDetune = 0.0f;
    float layerGain = 1.0f, layerDetune = 0.0f;
    bool pendingRolandLayer = false;
    bool rolandLayer = false;

    juce::ADSR::Parameters filterEnvelopeParameters { 0.1f, 0.1f, 1.0f, 0.1f };
    bool filterEnvelopeEnabled = false;
    bool filterEnvelopeShaped = false;
    bool zoneAmpEnvelopeActive = false;
    LaneWidth laneWidth = LaneWidth::widest;
    bool zoneFilterEnvelopeActive = false;
    float zoneFilterEnvelopeDepth = 0.0f;

    // Kept in double because the fraction matters as well as the whole part: near 1,000,000 a
    // float can only move in steps of 0.0625, while a double still resolves about a ten-thousandth
    // of a millionth.
    double position = 0.0;
    double pitchRatio = 1.0;
    // The range each note starts from; a slice, a Roland layer or a native loop narrows or widens
    // the range of its own note only.
    double requestedRangeStart = 0.0, requestedRangeEnd = 1.0;
    double sampleRangeStart = 0.0, sampleRangeEnd = 1.0;
    double sliceStartFrame = 0.0, sliceEndFrame = 0.0;
    bool slicePlayback = false;
    bool sliceFade = true;
    bool sliceOneShot = false;
    // The loop in use is stored apart from the requested one below, so the note's own loop can
    // differ without losing the request.
    double activeLoopStart = 0.0, activeLoopEnd = 1.0;
    double requestedLoopStart = 0.0, requestedLoopEnd = 1.0;
    bool endReached = false;
    int activeMode = 0;
    int requestedMode = 0;
    int direction = 1;
    bool loopReleased = false;
    bool stopAtEnd = false;
    bool jumpedToLoopEnd = false;
    float fadeInFraction = 0.0f, fadeOutFraction = 0.0f;
    float velocity = 0.0f;
    bool enabled = true;
    float level = 1.0f;
    std::array<float, numChannelStates> driveHistory {};
    int startFadeCounter = 0;
    int stopFadeCounter = 0;
    // Not zero even before the first fade, so the share of counter to length is defined from the
    // start: 0 of 16 is 0.
    int stopFadeLength = 16;
    float stopFadeGain = 1.0f;
    // At 0 these amounts add no velocity modulation.
    float velocityToAmplitude = 0.0f, velocityToCutoff = 0.0f, velocityToPan = 0.0f;
    float noiseLevel = 0.0f;
    float tuneSemitones = 0.0f;
    int rootNote = 60;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    float pressure = 0.0f;
    float brightness = 0.5f;
    float panParameter = 0.0f;
    float zonePanValue = 0.0f;
    float glideRange = 0.0f;
    float glideTime = 0.0f;
    // The glide's goal, its step and the samples left to run. The defaults, a target equal to
    // pitchRatio and nothing left, mean that no glide is under way.
    double targetPitchRatio = 1.0;
    double glideStep = 0.0;
    int glideSamplesLeft = 0;
    // Two LFOs, spread over parallel arrays: index 0 is one and index 1 the other throughout, so a
    // new property needs an entry for both.
    std::array<LfoDestination, 2> lfoDestination {};
    std::array<LfoWave, 2> lfoWaveform {};
    std::array<double, 2> lfoPhase {};
    std::array<double, 2> lfoIncrement {};
    std::array<float, 2> lfoDepth {};
    std::array<bool, 2> lfoRetrigger {};
    std::array<double, 2> lfoStartPhase {};

    // Filter.
    int filterType = 1;
    int filterRevision = 1;
    BiquadCascade biquads;
    // A default until setFilter brings the real rate. Coefficients depend on it: the 18000 Hz
    // cutoff below fits under 22050 Hz, half of 44100, but would be above the limit at a rate of
    // 32000.
    double filterSampleRate = 44100.0;
    float requestedCutoff = 18000.0f, requestedResonance = 0.0f;
    // Starts equal to the requested pair, so at first there is no difference between the two to
    // catch up on.
    float appliedCutoff = 18000.0f, appliedResonance = 0.0f;
    OnePoleSmoother cutoffSmoother, resonanceSmoother;
    OnePoleSmoother driveSmoother, characterDriveSmoother;
    OnePoleSmoother trackingCutoffSmoother, trackingResonanceSmoother;
    float driveTargetDb = 0.0f;
    EiiAnalogFilter eiiFilter;
    EiiiAnalogFilter eiiiFilter;
    double cmiFilterRate = 44100.0;
    float cmiSmoothingCoefficient = 1.0f;
    std::array<CmiTrackingState, numChannelStates> cmiTracking {};
    bool e2FilterBypass = false;
    float eiiEnvelopeAmount = 0.0f, eiiKeyTracking = 0.0f, eiiVelocityResonance = 0.0f, eiiVelocityAttack = 0.0f;
    float eiiCutoffVariation = 0.0f, eiiResonanceVariation = 0.0f;
    bool voiceVariationEnabled = true;
    int voiceIndex = 0;

    int noteNumber = 60;
    double vibratoPhase = 0.0;
    float characterDrive = 0.0f;
    int bitDepth = 16;
    float characterRate = 44100.0f;
    double holdPhase = 1.0;
    std::array<float, numChannelStates> heldSamples {};
    uint32_t noiseState = 0x6D2B79F5u;

    KarvoManager karvo;

    // Forbids copying, which would duplicate filter memories and envelopes in mid-note, and in
    // debug builds reports voices that were never deleted.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVSamplerVoice)
};
