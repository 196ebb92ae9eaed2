#pragma once

#include <cstddef>

// The Java agent archive the converter runs with for Roland S-7xx disks (Tools/S760Rates, built
// and embedded by the build): it completes the converter's sampling-frequency table and prints
// "[ZUV-S760] rates verified:" in the converter's output.
namespace zuvMoss::resources
{
extern const unsigned char s760RatesAgent[];
extern const std::size_t s760RatesAgentSize;
} // namespace zuvMoss::resources
