#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include "core/AppliedVoiceParameters.h"
#include "core/AudioRecorder.h"
#include "core/AutoSampleMidiOutput.h"
#include "core/BackgroundJobs.h"
#include "core/BufferReleasePool.h"
#include "core/KarvoFilterPairs.h"
#include "core/OutputChain.h"
#include "core/ParameterCells.h"
#include "core/ParameterSnapshot.h"
#include "core/ProcessorDisplayState.h"
#include "core/SlicePreview.h"
#include "core/ZUVNativeLoop.h"
#include "core/ZUVWorkingLoopSnapshot.h"
#include "engine/voice/EffectiveLoop.h"
#include "engine/character/KarvoParameters.h"
#include "engine/effects/MetalZoneEffect.h"
#include "engine/character/ZUVDspVersions.h"
#include "engine/voice/ZUVLayeredSynthesiser.h"
#include "engine/effects/ZUVOutputStage.h"
#include "engine/voice/VoiceControls.h"
#include "engine/voice/ZUVSamplerSound.h"
#include "engine/effects/ZUVStereoChorus.h"
#include "formats/ConverterRun.h"
#include "formats/KontaktMappingTool.h"
#include "formats/LegacyProgram.h"
#include "presets/RolandModel.h"
#include "presets/ZUVSliceProgram.h"
#include "presets/WholeFileWriter.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ZUVSamplerVoice;
namespace zuvPreset { struct StagedPreset; }
namespace zuvSampleEdit { struct KeptRange; }

// The plug-in's audio processor: owns the whole instrument for its life.
class ZUVBrovSamplerAudioProcessor : public juce::AudioProcessor,
                                     public juce::AudioProcessorValueTreeState::Listener,
                                     public juce::Timer
{
public:
    static constexpr int numZones = 160;
    static constexpr int numVoices = 128;
    static constexpr int numSlots = OutputChain::numSlots;
    static constexpr int numMetalControls = OutputChain::numMetalControls;

    ZUVBrovSamplerAudioProcessor();
    ~ZUVBrovSamplerAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Voice parameter push.
    void applyVoiceParameters();
    void refreshVoiceParameters();
    void resetCapturePatchControls();
    void setPitchWheelFromUI (float value);
    void setModWheelFromUI (float value);
    void setPlaybackModeFromUI (int mode);
    void startPacmanMusic();
    void stopPacmanMusic();
    bool isPacmanMusicPlaying() const noexcept { return outputChain.isJinglePlaying(); }

    // The block's character record, built the same way by the audio callback and the push.
    KarvoParameters makeKarvoParameters (const ParameterSnapshot& snapshot, CharacterFilterPair pair,
                                         double sampleRate) const;

    // Reads every parameter the audio thread uses into the block snapshot. The audio callback
    // does so at the top of each block; a caller driving runOutputChain alone does it first.
    void takeParameterSnapshot() noexcept { blockParameters = parameterCells.read(); }
    const ParameterSnapshot& getParameterSnapshot() const noexcept { return blockParameters; }

    // Zone selection and loops. Zone indices are clamped to 0..159 unless noted.
    void selectZone (int zone);
    void syncLoopParametersFromZone (int zone);     // caller holds the processor lock
    void syncEnvelopeParametersFromZone (int zone); // caller holds the processor lock
    EffectiveLoop getEffectiveLoopForZone (int zone) const;
    ZUVNativeLoop getZoneNativeLoop (int zone) const;
    bool setZoneNativeLoop (int zone, bool enabled, int64_t start, int64_t end);
    ZUVWorkingLoopSnapshot getZoneWorkingLoop (int zone) const;
    bool setZoneWorkingLoop (int zone, int64_t start, int64_t end, int mode);
    void restoreZoneWorkingLoop (int zone, const ZUVWorkingLoopSnapshot& snapshot);
    void clearZoneWorkingLoop (int zone);
    int64_t normalizedLoopPositionToFrame (int zone, float position) const;
    float loopFrameToNormalizedPosition (int zone, int64_t frame) const;

    // Zone queries.
    bool isZoneLoaded (int zone) const;
    juce::String getZoneName (int zone) const;
    juce::String getZoneSourceFileName (int zone) const;
    std::pair<int, int> getZoneSliceRange (int zone) const; // (0, 0) outside 0..159
    double getZoneSourceRate (int zone) const;
    int getZoneSampleLength (int zone) const;
    int getZoneSampleChannels (int zone) const;
    int getZoneLowVelocity (int zone) const;
    int getZoneHighVelocity (int zone) const;
    float getZoneGain (int zone) const;
    float getZonePan (int zone) const;
    float getZoneTune (int zone) const;
    bool getZoneHasLoop (int zone) const;
    bool getZoneFixedPitch (int zone) const;
    int getZoneRootNote (int zone) const;
    int getZoneLowNote (int zone) const;
    int getZoneHighNote (int zone) const;
    ZUVZoneVariant getZoneVariant (int zone) const;
    AkaiEnvelope getZoneAkaiEnvelope (int zone) const;

    // Zone setters: each clamps its value; none pushes to the voices.
    void setZoneRootNote (int zone, int note);
    void setZoneLowNote (int zone, int key);
    void setZoneHighNote (int zone, int key);
    void setZoneLowVelocity (int zone, int velocity);
    void setZoneHighVelocity (int zone, int velocity);
    void setZoneVariant (int zone, ZUVZoneVariant variant);
    void setZoneGain (int zone, float gain);
    void setZonePan (int zone, float pan);
    void setZoneTune (int zone, float cents);
    void setZoneFixedPitch (int zone, bool fixed);

    // The rootNote parameter follows the root key while exactly one zone is loaded.
    void setRootNote (int note);
    void syncSingleZoneRootNoteFromParameter();

    void clearZone (int zone, bool stopNotes);

    // The (character mode, filter type) pair the pending request will produce, from the
    // parameters now (as choice indices) or from a snapshot.
    std::pair<int, int> getKarvoFilterPair() const;
    CharacterFilterPair getKarvoFilterPair (const ParameterSnapshot& snapshot) const;

    // Applies a mode (kind 1) or filter (kind 2) request; kind 0 re-establishes a consistent pair
    // and drops any pending request.
    void synchronizeKarvoFilterPair (int kind, int value);

    // The output chain after the voices (runs inside the processor lock), then the output meters.
    void runOutputChain (juce::AudioBuffer<float>& buffer);

    // The block's effect settings, read once per host block.
    using EffectSettings = OutputChain::Settings;

    EffectSettings readEffectSettings();
    double syncedDelaySeconds (bool sync, int division);

    // Sample installation and the file dispatcher.
    bool installSampleInZone (int zone, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate,
                              const juce::File& file, const juce::String& name);
    bool installSample (std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, const juce::File& file);
    void clearSample();
    void applyFreshSampleDefaults();
    void resetDspVersionsToLatest();
    // With `confinedTo`, an SFZ file and everything it names must lie inside that folder with no
    // link on the way (a converter's output, which we do not trust). A floppy image's load lists
    // in `extractedFloppyFiles` the programs, then the samples, it extracted, each in directory
    // order; the list belongs to that load, so loads running at once never see each other's.
    bool loadSample (const juce::File& file, bool freshLoad, const juce::File& confinedTo = {},
                     juce::Array<juce::File>* extractedFloppyFiles = nullptr);
    bool loadSampleIntoZone (int zone, const juce::File& file, juce::Array<juce::File>* extractedFloppyFiles = nullptr);
    bool loadSampleTo (std::optional<int> zone, const juce::File& file, bool freshLoad, const juce::File& confinedTo = {},
                       juce::Array<juce::File>* extractedFloppyFiles = nullptr);
    void forgetPresetAfterLoad();

    // Slice programs. Zone indices outside 0..159 are refused, not clamped; a non-null
    // expectedBuffer must be the audio the source zone holds.
    bool createSliceZones (int sourceZone, const std::vector<int>& markers, int firstNote, bool edgeFade,
                           int& sourceKey, juce::String& error, const juce::AudioBuffer<float>* expectedBuffer);
    bool updateSliceProgram (size_t programIndex, ZUVSliceProgram edited, bool edgeFade, juce::String& error,
                             const juce::AudioBuffer<float>* expectedBuffer);
    std::vector<ZUVSliceProgram> getSlicePrograms() const;
    void propagateSliceSourceData (int zone); // caller holds the processor lock
    bool getZoneSliceFade (int zone) const;   // true outside 0..159
    void startSlicePreview (int zone, int start, int end, bool edgeFade, bool reverse);
    void stopSlicePreview();

    // Sample edits of the selected zone (message thread). Each builds a new buffer and swaps it in
    // only while the zone still holds the audio the edit started from; a buffer kept from before
    // is the undo snapshot, which restoreSampleData puts back into the zone it was taken from.
    bool normalizeSample();
    bool truncateSample();
    bool deClickSample();
    bool restoreSampleData (int zone, std::shared_ptr<const juce::AudioBuffer<float>> snapshot);
    // The same, only while the zone still holds `expected` (what the undone edit produced).
    bool restoreSampleData (int zone, std::shared_ptr<const juce::AudioBuffer<float>> snapshot,
                            const juce::AudioBuffer<float>* expected);

    // Instrument readers.
    bool loadSfz (const juce::File& file, const juce::File& confinedTo = {});
    bool loadSoundFont (const juce::File& file);

    // The longest sample any loader accepts: the preset format stores no more, so whatever
    // loads can be saved and loaded back.
    static constexpr int64_t maxSampleFrames = 100'000'000;

    // Hardware-format imports and the external converter.
    bool loadAkaiS1000Program (const juce::File& program, bool akaiPcm,
                               const std::map<juce::String, juce::String>* stereoPartners);
    // Into `zone`, or into the zone selected when the sample is installed; the sample's name, root
    // and loop go to the zone its audio went to.
    bool loadAkaiS1000Sample (const juce::File& file, std::optional<int> zone = std::nullopt);
    bool loadAkaiOmniflopImage (const juce::File& image, juce::Array<juce::File>* extractedFiles = nullptr);
    bool loadAkaiZ4Program (const juce::File& program);
    bool loadKontaktInstrument (const juce::File& instrument, const juce::String& groupName,
                                const juce::File& samplesFolder, bool recovery);
    bool loadViaConvertWithMoss (const juce::File& file, const juce::String& familyHint);

    // Kontakt instruments: a group or a chosen samples folder, recovery of a folder's samples without
    // a mapping, the mapping's own sample files, and the mapping tool they ask (a setting: by
    // default the one in the bundle's resources). All run on the caller's thread.
    bool loadKontaktInstrumentGroup (const juce::File& instrument, const juce::String& groupName,
                                     const juce::File& samplesFolder, bool recovery);
    juce::Array<juce::File> getKontaktMappedSampleFiles (const juce::File& instrument, bool* legacy) const;
    juce::StringArray getKontaktMappedSampleNames (const juce::File& instrument, bool* legacy) const;
    void setKontaktMappingTool (const KontaktMappingTool& tool);
    KontaktMappingTool getKontaktMappingTool() const;

    // The external converter's result: the run's work folder and its SFZ programs.
    using ConvertedBank = zuvMoss::ConvertedBank;

    // Runs the converter on `source` (or, with allProjectSamples, on an MPC project's samples) and
    // fills `bank`. `family` is a hint; empty lets the file decide. Blocks for the whole run; on
    // failure the status text says why.
    bool prepareConvertedBank (const juce::File& source, const juce::String& family, ConvertedBank& bank,
                               bool allProjectSamples);
    bool loadConvertedInstrument (const juce::File& source, const juce::String& family);

    // How long one converter run may take before it is stopped. Any thread.
    void setConverterTimeLimit (int milliseconds) noexcept { converterTimeLimitMs.store (milliseconds); }

    // Presets and the host state: the whole instrument as preset data.
    bool createPresetData (juce::MemoryBlock& destination);
    bool savePreset (const juce::File& file);
    bool savePreset (const juce::File& file, const TemporaryStreamOpener& openTemporary);
    bool loadPreset (const juce::File& file);
    bool loadPresetData (const juce::MemoryBlock& data, const juce::File& source, bool fromHostState);

    // Preset names, the sample name and the loudness trim of a loaded preset.
    juce::String getPresetName() const;
    void setPresetName (const juce::String& name);
    juce::String getSampleName() const;
    void updateNovationStereoModeFromPresetName(); // caller holds the processor lock
    bool installPresetSample (std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate,
                              const juce::File& file, const juce::String& name, int rootKey);
    void updatePresetMakeupGain();

    // Opens an Akai disk or CD-ROM image (or an MDX image), extracts one program into the Akai import
    // folder and loads it. With `needsStereoChoice`, stereo partners the program does not use stop
    // the load with a question in `error` and the flag set.
    bool loadAkaiDiskProgram (const juce::File& image, size_t program, juce::String& error, bool rebuildStereo,
                              bool* needsStereoChoice);

    // The last imported Akai program, as the zone overlay shows it.
    juce::String getAkaiStructureSummary() const;
    int getAkaiKeygroupCount() const;
    int getAkaiKeygroupFirstZone (int keygroup) const;
    juce::String getAkaiKeygroupSummary (int keygroup) const;

    juce::String getStatusText() const;
    void setStatusText (const juce::String& text);
    juce::String getKontaktImportMessage() const;

    ZUVLayeredSynthesiser& getSynth() noexcept { return synth; }
    OutputChain& getOutputChain() noexcept { return outputChain; }
    ZUVSamplerVoice* getVoice (int index) const;
    ZUVSamplerSound* getZone (int index) const noexcept;
    const std::array<ZUVSamplerSound*, numZones>& getZones() const noexcept { return zones; }
    double getProcessingRate() const noexcept { return processingRate; }

    // Work that must not outlive the processor (loader threads and the like).
    BackgroundJobs& getBackgroundJobs() noexcept { return backgroundJobs; }

    juce::CriticalSection& getProcessorLock() const noexcept { return processorLock; }

    // Audio recording and the auto-sample MIDI output. Message thread, except the hand-off.
    // Audio thread, before the processor lock: input meters and the armed recording.
    void pushAudioInputForRecording (const float* const* channels, int numChannels, int numSamples);
    void startAudioRecording (float thresholdDb);
    void stopAudioRecording();
    void clearAudioRecording();
    void setAudioRecordingGainDb (float dB);
    double getRecordingDurationSeconds() const;
    void copyRecordingWaveform (float* out, int count, double minimumSeconds) const;
    std::shared_ptr<juce::AudioBuffer<float>> copyRecordedTake (double& sampleRate) const;
    bool loadRecordedTake();
    bool loadAutoSampleTakeIntoZone (int zone, int note, std::shared_ptr<juce::AudioBuffer<float>> take,
                                     double sampleRate, const juce::String& name);
    bool loadRecordedTakeIntoZone (int zone, int note);
    juce::StringArray getAutoSampleMidiOutputNames() const;
    juce::String getAutoSampleMidiOutputName() const;
    bool setAutoSampleMidiOutput (const juce::String& name);
    void sendAutoSampleMidiNote (int note, bool on);
    // Replaces the system's MIDI outputs (tests use an in-memory port); closes the open output.
    void setAutoSampleMidiPorts (std::unique_ptr<AutoSampleMidiPorts> ports);
    // The recorder's flags, meters and lengths, which the overlays poll.
    const AudioRecorder& getRecorder() const noexcept { return recorder; }
    AudioRecorder& getRecorder() noexcept { return recorder; }

    // The parameter tree, the on-screen keyboard's state and the display values.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& getValueTreeState() const noexcept { return parameters; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    ProcessorDisplayState& getDisplayState() noexcept { return displayState; }
    const ProcessorDisplayState& getDisplayState() const noexcept { return displayState; }

    // The selected zone; any thread.
    int getSelectedZone() const noexcept { return selectedZone.load(); }
    // The selected zone's record and audio; caller holds the processor lock.
    const ZUVSamplerSound* getCurrentZone() const noexcept { return currentZone; }
    std::shared_ptr<juce::AudioBuffer<float>> getCurrentSampleBuffer() const { return currentSampleBuffer; }

    // Preset identity and loudness: the stereo mode the name implies and the trim of a loaded preset.
    bool isNovationStereoMode() const noexcept { return novationStereoMode; } // caller holds the processor lock
    float getPresetMakeupGain() const noexcept { return presetMakeupGain.load(); }
    void setPresetMakeupGain (float gain) noexcept { presetMakeupGain.store (gain); }

    // The loaded instrument beyond its zones. The reference getters need the caller to hold the
    // processor lock; the rest take it.
    juce::File getCurrentSampleFile() const;
    const ZUVDspVersions& getDspVersions() const noexcept { return dspVersions; }
    void setDspVersions (const ZUVDspVersions& versions);
    void setSlicePrograms (std::vector<ZUVSliceProgram> programs);
    const zuvRoland::Model& getPerformanceModel() const noexcept { return performanceModel; }
    void setPerformanceModel (zuvRoland::Model model); // the synthesiser keeps pointing at the same model
    const zuve::legacy::Program& getLegacyProgram() const noexcept { return legacyProgram; }

    // The slice audition the audio callback plays; caller holds the processor lock.
    const SlicePreview& getSlicePreview() const noexcept { return slicePreview; }
    void setSlicePreview (SlicePreview preview);

    // The old preset's ring-out, rendered on a preset change and mixed by the audio callback
    // (under the processor lock). Sized by prepareToPlay.
    struct PresetChangeTail
    {
        juce::AudioBuffer<float> audio;
        juce::AudioBuffer<float> scratch;
        int position = 0;
    };

    PresetChangeTail& getPresetChangeTail() noexcept { return presetChangeTail; }

    // While a load writes parameters, the parameter listener leaves the zones alone. Nests.
    class LoadSuppression
    {
    public:
        explicit LoadSuppression (ZUVBrovSamplerAudioProcessor& p) : counter (p.loadSuppressionCounter) { ++counter; }
        ~LoadSuppression() { --counter; }

    private:
        std::atomic<int>& counter;
        JUCE_DECLARE_NON_COPYABLE (LoadSuppression)
    };

    bool isLoadSuppressed() const noexcept { return loadSuppressionCounter.load() != 0; }

    // Whether a mode or filter change waits for the message thread: a posted request, or the
    // processor's own mode write whose echo has not come back. Any thread.
    bool isPairChangePending() const noexcept { return pendingKarvoRequest.load() >= 0 || karvoModeEcho.load() >= 0; }

    // Drops a posted mode or filter request, as a load does before it sets the pair itself.
    void dropPendingPairRequest() noexcept { pendingKarvoRequest.store (-1); }

    float getModWheelValue() const noexcept { return modWheelValue.load(); }

    // The voice values the last push applied (message thread, or under the processor lock).
    const AppliedVoiceParameters& getLastAppliedVoiceParameters() const noexcept { return lastAppliedVoiceParameters; }

private:
    std::atomic<int> converterTimeLimitMs { 10 * 60 * 1000 };

    // Voice-push and character-mode state shared with the audio callback.
    std::atomic<int> pendingKarvoRequest { -1 };
    std::atomic<int> karvoModeEcho { -1 };
    AppliedVoiceParameters lastAppliedVoiceParameters;
    std::atomic<float> modWheelValue { 0.0f };

    // Parameters, MIDI input and the zone selection.
    juce::MidiKeyboardState keyboardState;
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<int> selectedZone { 0 };
    std::atomic<int> filterTypeEcho { -1 };

    // Imports: decoders, status and messages.
    juce::AudioFormatManager formatManager;
    juce::String statusText;
    juce::String kontaktImportMessage;
    KontaktMappingTool kontaktMappingTool = KontaktMappingTool::standard(); // under the processor lock

    // The engine and the audio callback's own state (under the processor lock).
    mutable juce::CriticalSection processorLock;
    ZUVLayeredSynthesiser synth;
    std::array<ZUVSamplerSound*, numZones> zones {};   // owned by synth
    std::array<ZUVSamplerVoice*, numVoices> voices {}; // owned by synth, in voice order
    OutputChain outputChain;
    std::array<double, 2> sharedLfoPhases {};
    double processingRate = 44100.0;
    ProcessorDisplayState displayState;

    // The loaded instrument beyond its zones (under the processor lock unless atomic).
    std::atomic<int> loadSuppressionCounter { 0 };
    juce::String presetName { "INIT PATCH" };
    bool novationStereoMode = false;
    std::atomic<float> presetMakeupGain { 1.0f };
    juce::File currentSampleFile;
    std::shared_ptr<juce::AudioBuffer<float>> currentSampleBuffer;
    ZUVSamplerSound* currentZone = nullptr;
    ZUVDspVersions dspVersions;
    std::vector<ZUVSliceProgram> slicePrograms;
    zuvRoland::Model performanceModel;
    zuve::legacy::Program legacyProgram;

    // The audio callback's previews: the slice audition and the preset-change tail.
    SlicePreview slicePreview;
    PresetChangeTail presetChangeTail;

    // Buffers whose last reference the audio thread gives up; the message thread frees them.
    BufferReleasePool bufferReleasePool;

    // Recording and the auto-sample MIDI output.
    AudioRecorder recorder;
    juce::CriticalSection midiOutputLock;
    std::unique_ptr<AutoSampleMidiPorts> autoSampleMidiPorts { AutoSampleMidiPorts::createSystemPorts() };
    std::unique_ptr<AutoSampleMidiPorts::Output> autoSampleMidiOutput;
    juce::String autoSampleMidiOutputName { "INTERNAL" };

    // Last data member: destroyed first, and the destructor joins its jobs before anything else.
    BackgroundJobs backgroundJobs;

    static const std::array<const char*, 10> listenedParameterIDs;

    // Audio callback stages.
    void applyVoiceParameters (const ParameterSnapshot& snapshot);
    void applyPolyphony (int polyphony);
    void scanMidi (const juce::MidiBuffer& midi, float panParameter, float velocityPan);
    void followWorkingLoop (const ParameterSnapshot& snapshot);
    void mixPresetChangeTail (juce::AudioBuffer<float>& buffer);
    void mixSlicePreview (juce::AudioBuffer<float>& buffer);
    void publishVoiceDisplay();

    // Preset loading: the staged instrument goes in under the lock, its parameters after it.
    bool loadPresetBytes (const void* data, size_t size, const juce::File& source, bool fromHostState);
    void commitPreset (zuvPreset::StagedPreset& staged, const juce::File& source, bool fromHostState);
    void renderPresetChangeTail();
    void restoreXmlOnlyState (const void* data, int sizeInBytes);

    // Sample-edit steps (PluginProcessorSampleEdits.cpp).
    struct EditSource;
    using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;
    std::optional<EditSource> captureSelectedZone();
    bool swapInEditedAudio (const EditSource& source, SampleBuffer edited, std::vector<SampleBuffer>& released);
    bool rolandModelFitsZones() const;
    bool rolandModelUsesZone (int zone) const;
    void resetRolandModel (zuvRoland::Model& previous);
    void followNewSourceAudio (int zone, zuvRoland::Model& previousModel);
    bool replaceSourceAudio (const EditSource& source, SampleBuffer edited);
    void remapSlices (int zone, zuvSampleEdit::KeptRange kept, const SampleBuffer& edited,
                      std::vector<SampleBuffer>& released);

    // The parameters as the audio thread reads them: cells looked up once, the block's values.
    ParameterCells parameterCells { parameters };
    ParameterSnapshot blockParameters { parameterCells.read() };

    // The one parameter the audio callback writes (an LFO giving way), looked up once too.
    juce::RangedAudioParameter& secondLfoDestination = *parameters.getParameter ("lfo2Destination");

    // The filter and character records go to a voice once per change: each change starts a new
    // generation, and a voice takes a record when its own generation of it is behind (a voice the
    // callback skips catches up when it plays again).
    struct VoicePushRecord
    {
        FilterControls filter;
        KarvoParameters karvo;
        uint32_t filterGeneration = 1, karvoGeneration = 1;
        std::array<uint32_t, numVoices> voiceFilterGenerations {}, voiceKarvoGenerations {};
    };

    VoicePushRecord voicePush;
    void noteFilterAndCharacter (const FilterControls& filter, const KarvoParameters& karvo);
    void pushFilterAndCharacter (size_t voice);

    // Writes a plain value through the host notification path; an unknown ID is skipped.
    void writeParameter (const juce::String& id, float plainValue);
    float readParameter (const char* id) const;
    ZUVSamplerSound* findSingleLoadedZone() const;

    friend class InstrumentInstaller;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZUVBrovSamplerAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVBrovSamplerAudioProcessor)
};
