/*
 * Turns the envelope bytes of a keygroup record into times and levels, and stores the result as an
 * XML element. Reading a keygroup starts from the empty record and switches on each envelope only
 * when its own codes are in range, so one can be used without the other. Writing puts both the
 * converted values and the raw bytes into the element. Restoring takes the converted values from
 * the element as they stand and does not recompute them from the raw bytes.
 */
#include "formats/AkaiEnvelope.h"

#include <algorithm>
#include <cmath>

namespace
{
// Covers the highest offset read below, 131, so one size test in read() is enough for every
// access.
constexpr size_t minimumKeygroupSize = 150;
constexpr unsigned char keygroupKind = 2;
constexpr size_t depthOffset = 11;
// The 16 raw bytes span 12 to 27 and so include both code groups, amplitude at 12 to 15 and filter
// at 20 to 23.
constexpr size_t rawOffset = 12;
constexpr size_t amplitudeOffset = 12;
constexpr size_t filterOffset = 20;
constexpr size_t holdOffset = 131;
constexpr int maxCode = 99;
constexpr int maxDepth = 50;
constexpr float minimumRelease = 0.01f;
constexpr float maxSeconds = 5.0f;
constexpr int revision = 1;

// Takes four codes in the order attack, decay, sustain, release. The bytes are unsigned, so only
// the upper bound needs a test.
bool codesValid (const unsigned char* codes) noexcept
{
    return std::all_of (codes, codes + 4, [] (unsigned char c) { return c <= maxCode; });
}

// Accepts exactly 32 hex digits; anything else (odd length, separators, other
// characters) is a damaged element rather than something to guess around.
bool decodeRaw (const juce::String& text, std::array<uint8_t, 16>& bytes)
{
    // This test must come before the loop, which advances two characters per byte without looking
    // for the end of the text.
    if (text.length() != (int) bytes.size() * 2)
        return false;

    auto p = text.getCharPointer();

    for (auto& byte : bytes)
    {
        const int high = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        const int low = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

        // getHexDigitValue gives -1 for a character that is no hex digit.
        if (high < 0 || low < 0)
            return false;

        byte = (uint8_t) ((high << 4) | low);
    }

    return true;
}

// "Not below zero" deliberately lets -0.0 through; NaN fails both comparisons
// and is caught by the finiteness test.
bool readNumber (const juce::XmlElement& element, const char* name, double upper, float& result)
{
    // A missing attribute becomes -1 and is refused by the range test, so each number must be
    // present.
    const double value = element.getDoubleAttribute (name, -1.0);

    if (! std::isfinite (value) || value < 0.0 || value > upper)
        return false;

    result = (float) value;
    return true;
}
} // namespace

// Code 0 gives 0 s, code 50 about 0.16 s and code 99 gives 5 s. The clamp also catches rounding
// just above 5, which readNumber would refuse on restore.
float AkaiEnvelope::secondsFromCode (int code) noexcept
{
    constexpr float k = 6.90875483f;   // ln 1001, so code 99 lands on 5 s
    const float seconds = maxSeconds * (std::exp (k * (float) code / (float) maxCode) - 1.0f) / 1000.0f;
    return std::clamp (seconds, 0.0f, maxSeconds);
}

AkaiEnvelope& AkaiEnvelope::read (const unsigned char* keygroup, size_t size) noexcept
{
    *this = AkaiEnvelope {};

    if (keygroup == nullptr || size < minimumKeygroupSize || keygroup[0] != keygroupKind)
        return *this;

    std::copy_n (keygroup + rawOffset, raw.size(), raw.begin());
    // The byte is signed: 0xCE becomes -50.
    depth = (int8_t) keygroup[depthOffset];
    hold = keygroup[holdOffset] != 0;

    const auto* amp = keygroup + amplitudeOffset;

    if (codesValid (amp))
    {
        amplitude = true;
        attack = secondsFromCode (amp[0]);
        decay = secondsFromCode (amp[1]);
        sustain = (float) amp[2] / (float) maxCode;
        // Codes 0 to 15 come out below 0.01 s and are raised to it, so a release is never instant.
        release = std::max (secondsFromCode (amp[3]), minimumRelease);
    }

    const auto* flt = keygroup + filterOffset;

    if (codesValid (flt))
    {
        // Filter times are stored as fractions of the 5 s parameter range.
        filterAttack = secondsFromCode (flt[0]) / maxSeconds;
        filterDecay = secondsFromCode (flt[1]) / maxSeconds;
        filterSustain = (float) flt[2] / (float) maxCode;
        filterRelease = std::max (secondsFromCode (flt[3]), minimumRelease) / maxSeconds;
        // A depth outside -50 to 50 leaves the filter envelope off even though its four codes were
        // valid.
        filter = depth >= -maxDepth && depth <= maxDepth;
    }

    return *this;
}

bool AkaiEnvelope::restore (const juce::XmlElement& element, AkaiEnvelope& out)
{
    // A missing revision counts as 0 and is refused like any other mismatch.
    if (element.getIntAttribute ("revision", 0) != revision)
        return false;

    AkaiEnvelope e;
    e.amplitude = element.getBoolAttribute ("amplitude", false);
    e.filter = element.getBoolAttribute ("filter", false);
    e.depth = element.getIntAttribute ("depth", 0);

    if (e.depth < -maxDepth || e.depth > maxDepth)
        return false;

    e.hold = element.getBoolAttribute ("hold", false);

    if (! decodeRaw (element.getStringAttribute ("raw"), e.raw))
        return false;

    if (! readNumber (element, "attack", maxSeconds, e.attack)
        || ! readNumber (element, "decay", maxSeconds, e.decay)
        || ! readNumber (element, "sustain", 1.0, e.sustain)
        || ! readNumber (element, "release", maxSeconds, e.release)
        || ! readNumber (element, "filterAttack", 1.0, e.filterAttack)
        || ! readNumber (element, "filterDecay", 1.0, e.filterDecay)
        || ! readNumber (element, "filterSustain", 1.0, e.filterSustain)
        || ! readNumber (element, "filterRelease", 1.0, e.filterRelease))
        return false;

    // Everything is collected in a local record and copied only here, after the last check, so a
    // failure halfway cannot leave a mixed envelope.
    out = e;
    return true;
}

void AkaiEnvelope::write (juce::XmlElement& parent, int index) const
{
    // A zone without a child element is one that follows the envelope parameters.
    if (! amplitude && ! filter)
        return;

    auto* child = parent.createNewChildElement (elementName);
    // restore() does not read the index; matching an element to its zone is left to the caller.
    child->setAttribute ("index", index);
    child->setAttribute ("revision", revision);
    child->setAttribute ("amplitude", amplitude ? 1 : 0);
    child->setAttribute ("filter", filter ? 1 : 0);
    child->setAttribute ("depth", (int) depth);
    child->setAttribute ("hold", hold ? 1 : 0);
    // Group size 0 writes the digits without spaces, as decodeRaw accepts exactly 32 characters.
    child->setAttribute ("raw", juce::String::toHexString (raw.data(), (int) raw.size(), 0));
    child->setAttribute ("attack", (double) attack);
    child->setAttribute ("decay", (double) decay);
    child->setAttribute ("sustain", (double) sustain);
    child->setAttribute ("release", (double) release);
    child->setAttribute ("filterAttack", (double) filterAttack);
    child->setAttribute ("filterDecay", (double) filterDecay);
    child->setAttribute ("filterSustain", (double) filterSustain);
    child->setAttribute ("filterRelease", (double) filterRelease);
}
