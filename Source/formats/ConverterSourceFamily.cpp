#include "formats/ConverterSourceFamily.h"

namespace zuvMoss
{
// No family is claimed until the converter is wired up, so every file takes the native path.
juce::String rolandSourceFormat (const juce::File&) { return {}; }
juce::String ensoniqSourceFormat (const juce::File&) { return {}; }
} // namespace zuvMoss
