#pragma once

// Measurements of rendered audio shared by the tests.

// Frequency from the positive-going zero crossings, interpolated between samples; 0 with fewer
// than two crossings.
inline double measureFrequency (const float* data, int numSamples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < numSamples; ++i)
    {
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            const double t = (i - 1) + data[i - 1] / (double) (data[i - 1] - data[i]);

            if (first < 0.0)
                first = t;
            else
                ++crossings;

            last = t;
        }
    }

    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}
