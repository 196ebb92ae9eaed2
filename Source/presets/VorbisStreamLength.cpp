// A Vorbis stream's length from its Ogg pages, read with libogg.

#include "presets/VorbisStreamLength.h"

#include <ogg/ogg.h>

#include <algorithm>

namespace
{
constexpr int readBytes = 1 << 14;

// The largest Ogg page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
constexpr int64_t maxPageBytes = 27 + 255 + 255 * 255;

// Hands every whole page from `start` on (libogg checks each one's checksum and skips what is
// not a page) to `onPage`, until it returns false or the stream ends.
template <typename OnPage>
void forEachPage (juce::InputStream& stream, int64_t start, OnPage&& onPage)
{
    if (! stream.setPosition (start))
        return;

    ogg_sync_state sync;
    ogg_sync_init (&sync);

    for (bool going = true; going;)
    {
        ogg_page page;
        const int result = ogg_sync_pageout (&sync, &page);

        if (result > 0)
        {
            going = onPage (page);
            continue;
        }

        if (result < 0)
            continue; // bytes skipped up to the next page

        auto* buffer = ogg_sync_buffer (&sync, readBytes);
        const int got = buffer == nullptr ? 0 : stream.read (buffer, readBytes);

        if (got <= 0 || ogg_sync_wrote (&sync, got) != 0)
            break;
    }

    ogg_sync_clear (&sync);
}

// The granule position of the stream's last whole page, looked for among the last two pages'
// worth of the file (a file cut inside a page still ends one page after its last whole one).
int64_t lastGranulePosition (juce::InputStream& stream, long serial)
{
    const auto size = stream.getTotalLength();
    int64_t last = -1;

    forEachPage (stream, std::max<int64_t> (0, size - 2 * maxPageBytes), [&] (ogg_page& page)
    {
        if (ogg_page_serialno (&page) == serial && ogg_page_granulepos (&page) >= 0)
            last = ogg_page_granulepos (&page);

        return true;
    });

    return last;
}

// Where the stream's audio starts in granule positions: the first audio page's granule position
// less the frames its packets complete (each packet after the first completes a quarter of its
// block and of the one before), as libvorbisfile's _initial_pcmoffset reckons it. Never below 0.
int64_t initialGranulePosition (juce::InputStream& stream, const vorbis_info& info, long serial)
{
    ogg_stream_state packets;

    if (ogg_stream_init (&packets, (int) serial) != 0)
        return 0;

    int64_t accumulated = 0, start = 0;
    long lastBlock = -1;
    int seen = 0;

    forEachPage (stream, 0, [&] (ogg_page& page)
    {
        if (ogg_page_serialno (&page) != serial)
            return true;

        if (seen >= 3 && ogg_page_bos (&page))
            return false; // the next link of a chain

        if (ogg_stream_pagein (&packets, &page) != 0)
            return true;

        bool audio = false;
        ogg_packet packet;

        for (int result; (result = ogg_stream_packetout (&packets, &packet)) != 0;)
        {
            // Holes are passed over; the three headers come first. Counted only up to them, so a
            // stream of countless empty packets cannot overflow the count.
            if (result < 0)
                continue;

            if (seen < 3)
            {
                ++seen;
                continue;
            }

            audio = true;
            const auto block = vorbis_packet_blocksize (const_cast<vorbis_info*> (&info), &packet);

            if (block < 0)
                continue;

            // At most 4,096 a packet (blocks are at most 8,192 frames), and each packet counted
            // takes a byte of the file: the sum cannot overflow.
            if (lastBlock != -1)
                accumulated += (lastBlock + block) >> 2;

            lastBlock = block;
        }

        const auto granule = (int64_t) ogg_page_granulepos (&page);

        if (! audio || granule == -1)
            return true;

        // Compared before subtracting: a page may state any position, INT64_MIN among them.
        start = granule > accumulated ? granule - accumulated : 0;
        return false;
    });

    ogg_stream_clear (&packets);
    return start;
}
} // namespace

int64_t vorbisStreamLength (juce::InputStream& stream, const vorbis_info& info, long serial)
{
    const auto end = lastGranulePosition (stream, serial);

    if (end <= 0)
        return 0;

    return std::max<int64_t> (0, end - initialGranulePosition (stream, info, serial));
}
