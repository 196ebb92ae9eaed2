#include "formats/NcwAudioDecoder.h"

bool decodeNcwAudioFile (const juce::File&, NcwDecodedAudio&, juce::String* error)
{
    if (error != nullptr)
        *error = "NCW audio cannot be decoded by this version.";

    return false;
}
