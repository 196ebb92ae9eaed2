#pragma once

/** The registers a run of lanes uses: the widest the processor has (AVX where it is there), or
    SSE alone. Both give the same results: the same IEEE single-precision operations per lane,
    and no fused multiply-add. */
enum class LaneWidth { widest, sse };

/** Whether this processor and system run AVX code; asked once, as the library loads. */
bool avxAvailable() noexcept;
