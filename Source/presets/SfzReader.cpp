// Reading SFZ text line by line into regions, with located warnings for what is left out.

#include "presets/SfzReader.h"

#include "formats/StrictUtf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace zuvSfz
{
namespace
{
// An expanded value longer than this comes from variables defined in terms of each other.
constexpr size_t maxExpandedLength = 4096;

bool isSeparator (char c) { return (unsigned char) c <= 0x20; }
bool isLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar (char c) { return isLetter (c) || isDigit (c) || c == '_'; }

std::string_view trim (std::string_view s)
{
    while (! s.empty() && isSeparator (s.front()))
        s.remove_prefix (1);

    while (! s.empty() && isSeparator (s.back()))
        s.remove_suffix (1);

    return s;
}

std::string lowerCase (std::string_view s)
{
    std::string result (s);

    for (auto& c : result)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return result;
}

// A token that starts an opcode: a name of letters, digits and "_" (not starting with a digit)
// followed by "=". It ends the path of a "sample" that holds spaces.
bool looksLikeOpcode (std::string_view token)
{
    const auto equals = token.find ('=');

    if (equals == std::string_view::npos || equals == 0)
        return false;

    const auto name = token.substr (0, equals);

    return (isLetter (name.front()) || name.front() == '_')
        && std::all_of (name.begin(), name.end(), isIdentifierChar);
}

// An optional sign and the leading decimal digits; nullopt when there are none. Saturates.
std::optional<int64_t> parseInteger (std::string_view s)
{
    size_t i = 0;
    const bool negative = ! s.empty() && s[0] == '-';

    if (! s.empty() && (s[0] == '-' || s[0] == '+'))
        ++i;

    size_t end = i;

    while (end < s.size() && isDigit (s[end]))
        ++end;

    if (end == i)
        return std::nullopt;

    int64_t magnitude = 0;
    const auto [rest, error] = std::from_chars (s.data() + i, s.data() + end, magnitude);
    juce::ignoreUnused (rest);

    if (error == std::errc::result_out_of_range)
        magnitude = std::numeric_limits<int64_t>::max();

    return negative ? -magnitude : magnitude;
}

// A decimal number with optional fraction and exponent at the start of the value.
std::optional<double> parseNumber (std::string_view s)
{
    size_t end = 0;

    if (end < s.size() && (s[end] == '-' || s[end] == '+'))
        ++end;

    const auto mantissaStart = end;

    while (end < s.size() && isDigit (s[end]))
        ++end;

    if (end < s.size() && s[end] == '.')
        for (++end; end < s.size() && isDigit (s[end]);)
            ++end;

    const auto mantissa = s.substr (mantissaStart, end - mantissaStart);

    if (mantissa.empty() || mantissa == ".")
        return std::nullopt;

    if (end < s.size() && (s[end] == 'e' || s[end] == 'E'))
    {
        auto exponentEnd = end + 1;

        if (exponentEnd < s.size() && (s[exponentEnd] == '-' || s[exponentEnd] == '+'))
            ++exponentEnd;

        if (exponentEnd < s.size() && isDigit (s[exponentEnd]))
        {
            while (exponentEnd < s.size() && isDigit (s[exponentEnd]))
                ++exponentEnd;

            end = exponentEnd;
        }
    }

    // from_chars takes no "+".
    const auto start = s[0] == '+' ? size_t { 1 } : size_t { 0 };
    double value = 0.0;
    const auto [rest, error] = std::from_chars (s.data() + start, s.data() + end, value);
    juce::ignoreUnused (rest);

    if (error != std::errc() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// A MIDI note as a number or as a note name: "c4" is 60, "c#4" and "db4" are 61, "c-1" is 0.
std::optional<int64_t> parseNote (std::string_view s)
{
    if (auto number = parseInteger (s))
        return number;

    static constexpr std::string_view letters = "cdefgab";
    static constexpr int semitones[] = { 0, 2, 4, 5, 7, 9, 11 };

    if (s.empty())
        return std::nullopt;

    const auto letter = letters.find (lowerCase (s.substr (0, 1))[0]);

    if (letter == std::string_view::npos)
        return std::nullopt;

    int64_t note = semitones[letter];
    size_t i = 1;

    // After the letter, "b" and "B" both flatten: "db4" and "DB4" are 61.
    if (i < s.size() && (s[i] == '#' || s[i] == 'b' || s[i] == 'B'))
        note += s[i++] == '#' ? 1 : -1;

    const auto octaveText = s.substr (i);
    const auto octave = parseInteger (octaveText);

    if (! octave.has_value() || octaveText.find_first_not_of ("+-0123456789") != std::string_view::npos
        || *octave < -1 || *octave > 9)
        return std::nullopt;

    return (*octave + 1) * 12 + note;
}

int clampToInt (int64_t value, int low, int high) { return (int) std::clamp<int64_t> (value, low, high); }

//==============================================================================
class TextReader
{
public:
    TextReader (const IncludeLoader& loader, const Limits& l) : loadInclude (loader), limits (l) {}

    Instrument read (std::string_view text, const juce::String& fileName, const juce::String& identity)
    {
        if (! takeText (text.size(), { fileName, 0 }))
            return std::move (result);

        includeStack.push_back (identity);
        readFile (text, fileName, 0);
        finishRegion();
        return std::move (result);
    }

private:
    enum class Header
    {
        none,
        control,
        global,
        group,
        region,
        ignored
    };

    const IncludeLoader& loadInclude;
    const Limits& limits;
    Instrument result;

    Region globalTemplate, groupTemplate, working;
    Header header = Header::none;
    bool inRegion = false;
    std::string defaultPath;
    std::map<std::string, std::string> variables;
    std::vector<juce::String> includeStack;
    size_t textRead = 0;
    size_t includesFollowed = 0;
    bool textExhausted = false; // once a file did not fit, no further one is even loaded
    std::set<std::string> reportedNames;

    // The message is made only when it is kept: a file of junk would otherwise build one a word.
    template <typename MakeMessage>
    void warn (const Location& location, MakeMessage&& makeMessage)
    {
        if (result.warnings.size() < limits.maxWarnings)
            result.warnings.push_back ({ location, makeMessage() });
        else
            ++result.warningsLeftOut;
    }

    // Some warnings are worth giving once per instrument only (each unsupported opcode name).
    template <typename MakeMessage>
    void warnOnce (const std::string& key, const Location& location, MakeMessage&& makeMessage)
    {
        if (reportedNames.size() < 4096 && reportedNames.insert (key).second)
            warn (location, makeMessage);
    }

    bool takeText (size_t bytes, const Location& location)
    {
        if (bytes > limits.maxText - textRead)
        {
            textExhausted = true;
            warn (location, [&]
                  {
                      return "The text is too long: at most " + juce::String ((juce::int64) limits.maxText)
                           + " bytes are read, includes counted.";
                  });
            return false;
        }

        textRead += bytes;
        return true;
    }

    //==========================================================================
    void readFile (std::string_view text, const juce::String& name, int depth)
    {
        bool inBlockComment = false;
        int lineNumber = 0;

        if (text.substr (0, 3) == "\xef\xbb\xbf") // UTF-8 byte order mark
            text.remove_prefix (3);

        for (size_t lineStart = 0; lineStart < text.size();)
        {
            auto lineEnd = text.find_first_of ("\r\n", lineStart);

            if (lineEnd == std::string_view::npos)
                lineEnd = text.size();

            const auto line = text.substr (lineStart, lineEnd - lineStart);
            lineStart = lineEnd;

            // LF, CR LF or CR ends a line.
            if (lineStart < text.size())
                lineStart += text.compare (lineStart, 2, "\r\n") == 0 ? 2 : 1;

            const Location location { name, ++lineNumber };
            const auto code = stripComments (line, inBlockComment);
            const auto trimmed = trim (code);

            if (trimmed.empty())
                continue;

            if (trimmed.front() == '#')
                readDirective (trimmed, location, depth);
            else
                readStatements (trimmed, location);
        }
    }

    static std::string stripComments (std::string_view line, bool& inBlockComment)
    {
        std::string code;

        for (size_t i = 0; i < line.size(); ++i)
        {
            const bool pairFollows = i + 1 < line.size();

            if (inBlockComment)
            {
                if (line[i] == '*' && pairFollows && line[i + 1] == '/')
                {
                    inBlockComment = false;
                    ++i;
                }

                continue;
            }

            if (line[i] == '/' && pairFollows && line[i + 1] == '/')
                break;

            if (line[i] == '/' && pairFollows && line[i + 1] == '*')
            {
                inBlockComment = true;
                code += ' ';
                ++i;
                continue;
            }

            code += line[i];
        }

        return code;
    }

    //==========================================================================
    void readDirective (std::string_view line, const Location& location, int depth)
    {
        size_t nameEnd = 1;

        while (nameEnd < line.size() && isIdentifierChar (line[nameEnd]))
            ++nameEnd;

        const auto directive = line.substr (1, nameEnd - 1);
        const auto rest = trim (line.substr (nameEnd));

        if (directive == "define")
            readDefine (rest, location);
        else if (directive == "include")
            readInclude (rest, location, depth);
        else
            warn (location, [&] { return "The directive #" + decodeText (directive) + " is not supported; ignored."; });
    }

    // "#define $name value": the value is the first word after the name.
    void readDefine (std::string_view rest, const Location& location)
    {
        size_t nameEnd = 1;

        while (nameEnd < rest.size() && isIdentifierChar (rest[nameEnd]))
            ++nameEnd;

        if (rest.empty() || rest[0] != '$' || nameEnd == 1)
        {
            warn (location, [&] { return "#define needs a $name and a value; the line is ignored."; });
            return;
        }

        auto value = trim (rest.substr (nameEnd));
        value = value.substr (0, (size_t) (std::find_if (value.begin(), value.end(), isSeparator) - value.begin()));

        // Defined in terms of the variables known now, so no definition can refer to itself.
        auto expanded = expandVariables (value, location);

        if (expanded.has_value())
            variables[std::string (rest.substr (1, nameEnd - 1))] = std::move (*expanded);
    }

    void readInclude (std::string_view rest, const Location& location, int depth)
    {
        const auto close = rest.size() > 1 ? rest.find ('"', 1) : std::string_view::npos;

        if (rest.empty() || rest[0] != '"' || close == std::string_view::npos)
        {
            warn (location, [&] { return "#include needs a file name in double quotes; the line is ignored."; });
            return;
        }

        const auto written = rest.substr (1, close - 1);

        if (std::any_of (written.begin(), written.end(), [] (char c) { return (unsigned char) c < 0x20; }))
        {
            warn (location, [&] { return "#include names a file with control characters; the line is ignored."; });
            return;
        }

        auto path = expandVariables (written, location);

        if (! path.has_value())
            return;

        std::replace (path->begin(), path->end(), '\\', '/');
        const auto shownPath = decodeText (*path);

        if (depth + 1 > limits.maxIncludeDepth)
        {
            warn (location, [&]
                  {
                      return "\"" + shownPath + "\" is not included: includes nest more than "
                           + juce::String (limits.maxIncludeDepth) + " deep.";
                  });
            return;
        }

        if (textExhausted)
        {
            warn (location, [&] { return "\"" + shownPath + "\" is not included: the text is too long already."; });
            return;
        }

        // Files that include each other several times multiply: the count is bounded, not only the depth.
        if (includesFollowed == limits.maxIncludes)
        {
            warn (location, [&]
                  {
                      return "\"" + shownPath + "\" is not included: at most " + juce::String ((juce::int64) limits.maxIncludes)
                           + " includes are followed in all.";
                  });
            return;
        }

        ++includesFollowed;

        juce::String reason;
        auto included = loadInclude != nullptr ? loadInclude (shownPath, reason) : std::nullopt;

        if (! included.has_value())
        {
            warn (location, [&]
                  {
                      return "\"" + shownPath + "\" is not included: "
                           + (reason.isNotEmpty() ? reason : juce::String ("it could not be read."));
                  });
            return;
        }

        if (std::find (includeStack.begin(), includeStack.end(), included->identity) != includeStack.end())
        {
            warn (location, [&] { return "\"" + shownPath + "\" is not included again inside itself."; });
            return;
        }

        if (! takeText (included->text.size(), location))
            return;

        includeStack.push_back (included->identity);
        readFile (included->text, shownPath, depth + 1);
        includeStack.pop_back();
    }

    // Replaces every $name with its value. A "$" followed by letters that name no variable
    // gives nullopt with a warning, so the value is not read half-replaced.
    std::optional<std::string> expandVariables (std::string_view text, const Location& location)
    {
        std::string expanded;

        for (size_t i = 0; i < text.size();)
        {
            if (text[i] != '$')
            {
                expanded += text[i++];
                continue;
            }

            // The shortest name that is defined, as other SFZ players read it.
            std::string name;
            auto found = variables.end();

            for (++i; i < text.size() && isIdentifierChar (text[i]) && found == variables.end(); ++i)
            {
                name += text[i];
                found = variables.find (name);
            }

            if (found == variables.end())
            {
                warn (location, [&]
                      {
                          return "The variable $" + decodeText (name) + " is not defined; \"" + decodeText (text)
                               + "\" is ignored.";
                      });
                return std::nullopt;
            }

            expanded += found->second;

            if (expanded.size() > maxExpandedLength)
            {
                warn (location, [&] { return "\"" + decodeText (text) + "\" grows too long with its variables."; });
                return std::nullopt;
            }
        }

        return expanded;
    }

    //==========================================================================
    // Headers and opcodes of one line, in order.
    void readStatements (std::string_view line, const Location& location)
    {
        const auto tokens = splitTokens (line);

        for (size_t t = 0; t < tokens.size(); ++t)
        {
            const auto token = tokens[t];

            if (token.size() > 1 && token.front() == '<' && token.back() == '>')
            {
                startHeader (token.substr (1, token.size() - 2), location);
                continue;
            }

            const auto equals = token.find ('=');

            if (equals == std::string_view::npos || equals == 0)
            {
                warn (location, [&] { return "\"" + decodeText (token) + "\" is no header or opcode; ignored."; });
                continue;
            }

            const auto name = expandVariables (token.substr (0, equals), location);
            std::string value (token.substr (equals + 1));

            // Paths may hold spaces: the words up to the next header or opcode belong to them.
            if (name.has_value() && (lowerCase (*name) == "sample" || lowerCase (*name) == "default_path"))
            {
                for (; t + 1 < tokens.size() && tokens[t + 1].front() != '<' && ! looksLikeOpcode (tokens[t + 1]); ++t)
                    (value += ' ') += tokens[t + 1];
            }

            const auto expandedValue = expandVariables (value, location);

            if (name.has_value() && expandedValue.has_value())
                applyOpcode (lowerCase (*name), trim (*expandedValue), location);
        }
    }

    // Splits at white space, and on both sides of every <header>, which may touch what follows.
    static std::vector<std::string_view> splitTokens (std::string_view line)
    {
        std::vector<std::string_view> tokens;

        for (size_t i = 0; i < line.size();)
        {
            if (isSeparator (line[i]))
            {
                ++i;
                continue;
            }

            auto end = i;

            while (end < line.size() && ! isSeparator (line[end]))
                ++end;

            auto word = line.substr (i, end - i);
            i = end;

            while (! word.empty())
            {
                const auto open = word.find ('<');
                const auto close = open == std::string_view::npos ? open : word.find ('>', open);

                if (close == std::string_view::npos)
                {
                    tokens.push_back (word);
                    break;
                }

                if (open > 0)
                    tokens.push_back (word.substr (0, open));

                tokens.push_back (word.substr (open, close - open + 1));
                word.remove_prefix (close + 1);
            }
        }

        return tokens;
    }

    void startHeader (std::string_view name, const Location& location)
    {
        finishRegion();
        inRegion = false;

        if (name == "global")
        {
            working = globalTemplate;
            header = Header::global;
        }
        else if (name == "group")
        {
            working = groupTemplate = globalTemplate;
            header = Header::group;
        }
        else if (name == "region")
        {
            working = groupTemplate;
            working.location = location;
            inRegion = true;
            header = Header::region;
        }
        else if (name == "control")
        {
            // Each <control> starts again from the SFZ file's own folder.
            defaultPath.clear();
            header = Header::control;
        }
        else
        {
            // A new <master> starts its groups afresh, as a <group> would.
            if (name == "master")
                groupTemplate = globalTemplate;

            header = Header::ignored;
            warnOnce ("<" + std::string (name) + ">", location,
                      [&] { return "The header <" + decodeText (name) + "> is not supported; its opcodes are ignored."; });
        }
    }

    void finishRegion()
    {
        if (! inRegion)
            return;

        inRegion = false;

        if (working.samplePath.isEmpty())
        {
            warn (working.location, [&] { return "The region has no sample; it is left out."; });
            return;
        }

        if (result.regions.size() < limits.maxRegions)
            result.regions.push_back (working);
        else
            ++result.regionsLeftOut;
    }

    //==========================================================================
    void applyOpcode (const std::string& name, std::string_view value, const Location& location)
    {
        switch (header)
        {
            case Header::none:
                warn (location, [&] { return "The opcode " + decodeText (name) + " is before any header; ignored."; });
                return;

            case Header::ignored:
                return;

            case Header::control:
                if (name == "default_path")
                {
                    defaultPath = std::string (value);
                    std::replace (defaultPath.begin(), defaultPath.end(), '\\', '/');
                }
                else
                {
                    warnUnsupported (name, location);
                }

                return;

            case Header::global:
            case Header::group:
            case Header::region:
                break;
        }

        if (! setOpcode (working, name, value, location))
            return;

        if (header == Header::global)
            globalTemplate = working;
        else if (header == Header::group)
            groupTemplate = working;
    }

    void warnUnsupported (const std::string& name, const Location& location)
    {
        warnOnce (name, location, [&] { return "The opcode " + decodeText (name) + " is not supported; ignored."; });
    }

    // Writes one opcode into the region; false when it is unknown or its value cannot be read.
    bool setOpcode (Region& region, const std::string& name, std::string_view value, const Location& location)
    {
        const auto notANumber = [&]
        {
            warn (location, [&]
                  {
                      return "The value \"" + decodeText (value) + "\" of " + decodeText (name)
                           + " is not a number; the opcode is ignored.";
                  });
            return false;
        };

        if (name == "sample")
        {
            auto path = defaultPath + std::string (value);
            std::replace (path.begin(), path.end(), '\\', '/');
            region.samplePath = decodeText (path);
            return true;
        }

        if (name == "loop_mode")
        {
            region.loopMode = decodeText (lowerCase (value));
            return true;
        }

        if (name == "key" || name == "pitch_keycenter" || name == "lokey" || name == "hikey")
        {
            const auto note = parseNote (value);

            if (! note.has_value())
                return notANumber();

            const auto key = clampToInt (*note, 0, 127);

            if (name == "key")
                region.rootKey = region.lowKey = region.highKey = key;
            else
                (name == "pitch_keycenter" ? region.rootKey : name == "lokey" ? region.lowKey : region.highKey) = key;

            return true;
        }

        struct IntegerOpcode
        {
            const char* name;
            int Region::*field;
            int low, high;
        };

        static constexpr IntegerOpcode integerOpcodes[] {
            { "lovel", &Region::lowVelocity, 0, 127 },
            { "hivel", &Region::highVelocity, 0, 127 },
            { "xfin_lovel", &Region::fadeInLowVelocity, 0, 127 },
            { "xfin_hivel", &Region::fadeInHighVelocity, 0, 127 },
            { "xfout_lovel", &Region::fadeOutLowVelocity, 0, 127 },
            { "xfout_hivel", &Region::fadeOutHighVelocity, 0, 127 },
            { "seq_length", &Region::sequenceLength, 1, 100 },
            { "seq_position", &Region::sequencePosition, 1, 100 },
        };

        for (const auto& opcode : integerOpcodes)
        {
            if (name != opcode.name)
                continue;

            const auto number = parseInteger (value);

            if (! number.has_value())
                return notANumber();

            region.*opcode.field = clampToInt (*number, opcode.low, opcode.high);
            return true;
        }

        if (name == "loop_start" || name == "loop_end")
        {
            const auto frame = parseInteger (value);

            if (! frame.has_value())
                return notANumber();

            (name == "loop_start" ? region.loopStart : region.loopEnd) = std::max<int64_t> (*frame, 0);
            return true;
        }

        if (name == "lorand" || name == "hirand")
        {
            const auto number = parseNumber (value);

            if (! number.has_value())
                return notANumber();

            (name == "lorand" ? region.randomLow : region.randomHigh) = (float) std::clamp (*number, 0.0, 1.0);
            return true;
        }

        if (name == "volume" || name == "pan" || name == "tune")
        {
            const auto number = parseNumber (value);

            if (! number.has_value())
                return notANumber();

            if (name == "volume")
                region.gain = (float) std::pow (10.0, std::clamp (*number, -60.0, 12.0) / 20.0);
            else if (name == "pan")
                region.pan = (float) (std::clamp (*number, -100.0, 100.0) / 100.0);
            else
                region.tune = (float) std::clamp (*number, -2400.0, 2400.0);

            return true;
        }

        warnUnsupported (name, location);
        return false;
    }
};
} // namespace

//==============================================================================
juce::String Warning::toString() const
{
    return location.file + ", line " + juce::String (location.line) + ": " + message;
}

juce::String decodeText (std::string_view bytes)
{
    return zuvText::stringFromUtf8OrLatin1 (bytes.data(), bytes.size());
}

Instrument read (std::string_view text, const juce::String& fileName, const juce::String& identity,
                 const IncludeLoader& loadInclude, const Limits& limits)
{
    return TextReader (loadInclude, limits).read (text, fileName, identity);
}
} // namespace zuvSfz
