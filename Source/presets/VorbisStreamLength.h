#pragma once

#include <juce_core/juce_core.h>

#include <vorbis/codec.h>

#include <cstdint>

// The frames a Vorbis stream's granule positions promise, found from its pages alone, without
// decoding or seeking a decoder: the granule position of the stream's last whole page in the
// file, less the position its first audio page starts at, as libvorbisfile reckons both when it
// can seek. A stream copied out of a longer one starts past zero, and what decodes from its start
// is the difference. 0 when the pages say nothing (no page of the stream near the end of the
// file, or one that ends before the stream starts). A claim, not a size: a lying page can say
// anything. `info` is the stream's set-up (from its headers), `serial` its serial number; the
// stream's position is left where these reads leave it.
int64_t vorbisStreamLength (juce::InputStream& stream, const vorbis_info& info, long serial);
