/*
 * Loads and stores the per-algorithm revision numbers as one XML element with a child entry for
 * each engine and filter. Reading is all or nothing: entries are checked and collected in a staged
 * copy, which replaces the caller's struct only once the whole set has passed. Writing drops what
 * was there first, so the parent ends up with a single element.
 */
#include "engine/character/ZUVDspVersions.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace
{
constexpr const char* elementTag = "KARVO_VERSIONS";
constexpr const char* engineTag = "ENGINE";
constexpr const char* filterTag = "FILTER";
constexpr const char* idAttribute = "id";
constexpr const char* revisionAttribute = "revision";

// Every valid id and revision has at most two significant digits; longer numbers are refused
// before conversion, so no overflow can turn them into a valid value. Leading zeros are fine.
constexpr int maxSignificantDigits = 2;

std::optional<int> readAttribute (const juce::XmlElement& child, const char* name)
{
    if (! child.hasAttribute (name))
        return std::nullopt;

    const auto text = child.getStringAttribute (name);
    // Digits only, so a sign, a space or a decimal point is refused and the parsed number cannot
    // be negative.
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto significant = text.trimCharactersAtStart ("0");
    // "007" has become "7" and passes; "100" still has three digits and fails.
    if (significant.length() > maxSignificantDigits)
        return std::nullopt;

    return significant.getIntValue(); // 0 for an all-zero string
}
} // namespace

bool readDspVersions (const juce::XmlElement& parent, ZUVDspVersions& versions)
{
    // Older presets predate revisions: everything runs at revision 1, the EIII engine included.
    ZUVDspVersions staged;
    staged.engineRevisions.fill (1);
    staged.filterRevisions.fill (1);

    const auto* element = parent.getChildByName (elementTag);
    if (element == nullptr)
    {
        versions = staged;
        return true;
    }

    // A short or overlong list fails here; the loop then has to rule out only wrong tags, bad
    // values and repeats.
    if (element->getNumChildElements() != ZUVDspVersions::numEngines + ZUVDspVersions::numFilters)
        return false;

    std::array<bool, ZUVDspVersions::numEngines> engineSeen {};
    std::array<bool, ZUVDspVersions::numFilters> filterSeen {};

    for (const auto* child : element->getChildIterator())
    {
        const bool isEngine = child->hasTagName (engineTag);
        if (! isEngine && ! child->hasTagName (filterTag))
            return false;

        const auto id = readAttribute (*child, idAttribute);
        const auto revision = readAttribute (*child, revisionAttribute);
        if (! id || ! revision)
            return false;

        const int count = isEngine ? ZUVDspVersions::numEngines : ZUVDspVersions::numFilters;
        // Must come before the array lookups below: the id is known to be non-negative, but not
        // yet to lie within the array its tag selects.
        if (*id >= count)
            return false;

        auto& seen = isEngine ? engineSeen[(size_t) *id] : filterSeen[(size_t) *id];
        const int maxRevision = isEngine ? ZUVDspVersions::maxEngineRevision (*id) : ZUVDspVersions::maxFilterRevision (*id);
        if (seen || *revision < 1 || *revision > maxRevision)
            return false;

        seen = true;
        (isEngine ? staged.engineRevisions[(size_t) *id] : staged.filterRevisions[(size_t) *id]) = *revision;
    }

    const auto allSeen = [] (const auto& flags) { return std::all_of (flags.begin(), flags.end(), [] (bool b) { return b; }); };
    if (! allSeen (engineSeen) || ! allSeen (filterSeen))
        return false;

    versions = staged;
    return true;
}

void writeDspVersions (juce::XmlElement& parent, const ZUVDspVersions& versions)
{
    // Loops because a parent may hold several such elements; the true argument also deletes the
    // removed one.
    while (auto* old = parent.getChildByName (elementTag))
        parent.removeChildElement (old, true);

    auto* element = parent.createNewChildElement (elementTag);

    const auto addEntries = [element] (const char* tag, const auto& revisions)
    {
        // The array index is the id, so entries come out in ascending id order, though the reader
        // takes them in any order.
        for (size_t id = 0; id < revisions.size(); ++id)
        {
            auto* child = element->createNewChildElement (tag);
            child->setAttribute (idAttribute, (int) id);
            child->setAttribute (revisionAttribute, revisions[id]);
        }
    };

    addEntries (engineTag, versions.engineRevisions);
    addEntries (filterTag, versions.filterRevisions);
}
