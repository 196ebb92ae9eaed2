#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

// Takes sample buffers whose last reference the audio thread would otherwise drop, so the free
// happens on the message thread. One producer (the audio thread), one consumer (the message
// thread); neither side locks or allocates.
class BufferReleasePool
{
public:
    using Buffer = std::shared_ptr<juce::AudioBuffer<float>>;

    // Audio thread: moves the buffer into a free slot. False when every slot is taken; the
    // caller then keeps its reference and tries again later.
    bool retire (Buffer& buffer) noexcept
    {
        for (auto& slot : slots)
        {
            if (! slot.full.load (std::memory_order_acquire))
            {
                slot.buffer = std::move (buffer);
                slot.full.store (true, std::memory_order_release);
                return true;
            }
        }

        return false;
    }

    // Message thread: frees what the audio thread handed over.
    void releaseRetired()
    {
        for (auto& slot : slots)
        {
            if (slot.full.load (std::memory_order_acquire))
            {
                slot.buffer.reset();
                slot.full.store (false, std::memory_order_release);
            }
        }
    }

private:
    struct Slot
    {
        Buffer buffer;
        std::atomic<bool> full { false };
    };

    std::array<Slot, 16> slots;
};
