/*
 * Builds the bank from the inside out: build() fills three list bodies, wraps each as a LIST chunk
 * and puts them together in one RIFF chunk. chunk() does the framing at each depth, and
 * writeLevel() produces the four tables that presets and instruments have in common. Sample start
 * positions are collected while the audio is written and used again for the sample headers, so the
 * audio has to come first. Indices and ranges are not checked.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// Assembles a SoundFont 2 bank (RIFF "sfbk" with INFO, sdta/smpl and the nine pdta tables) from a
// description, adding the terminal records the format asks for.
struct Sf2Builder
{
    struct Generator
    {
        uint16_t number;
        // Raw 16 bits whose meaning depends on the generator: a signed value, a pair of bytes or
        // an index.
        uint16_t amount;
    };

    using Zone = std::vector<Generator>; // one bag

    struct Instrument
    {
        std::string name;
        std::vector<Zone> zones;
    };

    struct Preset
    {
        std::string name;
        std::vector<Zone> zones;
        uint16_t program = 0, bank = 0;
    };

    struct Sample
    {
        std::string name;
        std::vector<int16_t> data;
        uint32_t loopStart = 0, loopEnd = 0; // frames from the sample's start
        uint32_t rate = 44100;
        uint8_t pitchKey = 60;
        int8_t pitchCorrection = 0; // cents
        uint16_t link = 0;     // the other half of a stereo pair
        uint16_t type = 1;     // mono
        int32_t endShift = 0;  // moves the header's end field away from the true end
    };

    // Negative values keep their two's complement bits: -100 is stored as 65436.
    static Generator amount (uint16_t number, int value) { return { number, (uint16_t) (int16_t) value }; }
    // The low bound goes in the low byte and the high bound in the high byte: 36 to 72 becomes 36
    // + 72 * 256 = 18468.
    static Generator range (uint16_t number, int low, int high) { return { number, (uint16_t) (low | (high << 8)) }; }
    // Links a preset zone to an entry of `instruments` by position. Generators are written in the
    // order given, and the format expects this one last in its zone, as it does sampleId() in an
    // instrument zone.
    static Generator instrument (int index) { return { 41, (uint16_t) index }; }
    static Generator sampleId (int index) { return { 53, (uint16_t) index }; }

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    bool oddSampleData = false; // one byte more in "smpl"

    juce::MemoryBlock build() const
    {
        juce::MemoryOutputStream info, sdta, pdta;

        info.write ("INFO", 4);
        chunk (info, "ifil", [] (auto& out) { out.writeShort (2); out.writeShort (1); });
        // Ten bytes are the nine characters and one zero, which keeps the payload even.
        chunk (info, "INAM", [] (auto& out) { out.write ("Test bank\0\0", 10); });

        std::vector<uint32_t> starts;
        sdta.write ("sdta", 4);
        chunk (sdta, "smpl", [&] (auto& out)
        {
            uint32_t position = 0;

            for (const auto& s : samples)
            {
                // Positions count frames, not bytes. Samples of 100 and 50 frames start at 0 and
                // 146, because the 46-frame gap counts too.
                starts.push_back (position);

                for (auto v : s.data)
                    out.writeShort (v);

                out.writeRepeatedByte (0, 2 * 46); // the gap the format asks for after each sample
                position += (uint32_t) s.data.size() + 46;
            }

            // The size field then becomes odd, and chunk() adds its padding byte after the data.
            if (oddSampleData)
                out.writeByte (0);
        });

        pdta.write ("pdta", 4);
        // The 38 bytes are a 20-byte name, three 16-bit and three 32-bit fields; an instrument
        // header has 20 + 2 = 22.
        writeLevel (pdta, presets, "phdr", "pbag", "pmod", "pgen", 38, [] (auto& out, const Preset& p, int bag)
        {
            name (out, p.name);
            out.writeShort ((short) p.program);
            out.writeShort ((short) p.bank);
            out.writeShort ((short) bag);
            out.writeInt (0);
            out.writeInt (0);
            out.writeInt (0);
        });
        writeLevel (pdta, instruments, "inst", "ibag", "imod", "igen", 22, [] (auto& out, const Instrument& i, int bag)
        {
            name (out, i.name);
            out.writeShort ((short) bag);
        });

        chunk (pdta, "shdr", [&] (auto& out)
        {
            // Each record takes 46 bytes: the name, five 32-bit fields, two single bytes and two
            // 16-bit fields. Loop points are relative in Sample but absolute here, hence the added
            // start.
            for (size_t i = 0; i < samples.size(); ++i)
            {
                const auto& s = samples[i];
                name (out, s.name);
                out.writeInt ((int) starts[i]);
                // The end is one past the last frame. A negative shift works through unsigned
                // wraparound: start 146, 50 frames and a shift of -10 give 186.
                out.writeInt ((int) (starts[i] + s.data.size() + (uint32_t) s.endShift));
                out.writeInt ((int) (starts[i] + s.loopStart));
                out.writeInt ((int) (starts[i] + s.loopEnd));
                out.writeInt ((int) s.rate);
                out.writeByte ((char) s.pitchKey);
                out.writeByte ((char) s.pitchCorrection);
                out.writeShort ((short) s.link);
                out.writeShort ((short) s.type);
            }

            out.writeRepeatedByte (0, 46); // "EOS"
        });

        juce::MemoryOutputStream body;
        body.write ("sfbk", 4);

        for (auto* list : { &info, &sdta, &pdta })
            chunk (body, "LIST", [list] (auto& out) { out.write (list->getData(), list->getDataSize()); });

        juce::MemoryOutputStream file;
        chunk (file, "RIFF", [&body] (auto& out) { out.write (body.getData(), body.getDataSize()); });
        return file.getMemoryBlock();
    }

private:
    template <typename Writer>
    static void chunk (juce::MemoryOutputStream& out, const char* id, Writer&& write)
    {
        // The payload is collected first because its size has to be written ahead of it.
        juce::MemoryOutputStream data;
        write (data);
        out.write (id, 4);
        out.writeInt ((int) data.getDataSize());
        out.write (data.getData(), data.getDataSize());

        // RIFF chunks are aligned to even offsets, and the padding byte is not part of the chunk's
        // own size: a 5-byte payload says 5 but takes 14 bytes with its header. An enclosing chunk
        // does count it.
        if (data.getDataSize() % 2 != 0)
            out.writeByte (0);
    }

    static void name (juce::MemoryOutputStream& out, const std::string& text)
    {
        // Names fill exactly 20 bytes: shorter ones are padded with zeros, longer ones are cut,
        // and one of 20 characters or more has no terminating zero.
        char bytes[20] {};
        text.copy (bytes, 20);
        out.write (bytes, 20);
    }

    // Headers, bags, an empty modulator list and generators of one level, each with its terminal record.
    template <typename Item, typename HeaderWriter>
    static void writeLevel (juce::MemoryOutputStream& out, const std::vector<Item>& items, const char* headerId,
                            const char* bagId, const char* modId, const char* genId, int headerSize, HeaderWriter&& header)
    {
        juce::MemoryOutputStream headers, bags, gens;
        int bag = 0, gen = 0;

        for (const auto& item : items)
        {
            // The header stores the index of the item's first bag, so it must be written before
            // its zones advance the counter. A reader finds where the item ends from the next
            // header's index.
            header (headers, item, bag);

            for (const auto& zone : item.zones)
            {
                // Bags point at generators in the same way: zones with 3 and 2 generators store 0
                // and 3, and the terminal bag stores 5. The modulator index stays 0 because no
                // modulators are written.
                bags.writeShort ((short) gen);
                bags.writeShort (0);
                ++bag;

                for (const auto& g : zone)
                {
                    gens.writeShort ((short) g.number);
                    gens.writeShort ((short) g.amount);
                    ++gen;
                }
            }
        }

        // Going through the same header writer gives the terminal record the same layout. Its bag
        // index is the total number of bags, which closes the last item's range.
        Item terminal;
        terminal.name = headerId == std::string ("phdr") ? "EOP" : "EOI";
        juce::MemoryOutputStream last;
        header (last, terminal, bag);
        jassert ((int) last.getDataSize() == headerSize);
        headers.write (last.getData(), last.getDataSize());
        bags.writeShort ((short) gen);
        bags.writeShort (0);
        gens.writeRepeatedByte (0, 4);

        chunk (out, headerId, [&] (auto& o) { o.write (headers.getData(), headers.getDataSize()); });
        chunk (out, bagId, [&] (auto& o) { o.write (bags.getData(), bags.getDataSize()); });
        // These ten zero bytes are a single modulator record, the terminal one.
        chunk (out, modId, [] (auto& o) { o.writeRepeatedByte (0, 10); });
        chunk (out, genId, [&] (auto& o) { o.write (gens.getData(), gens.getDataSize()); });
    }
};
