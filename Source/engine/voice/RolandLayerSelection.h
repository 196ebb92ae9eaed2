#pragma once

#include "presets/RolandModel.h"

#include <array>

namespace zuvRoland
{
// One tone a Roland patch plays for a note.
struct Layer
{
    int tone = -1;
    float gain = 0.0f;
    float detune = 0.0f; // cents
};

struct LayerSelection
{
    std::array<Layer, 2> layers {};
    int count = 0;
};

// The layers the patch plays for a key and a velocity number 0..127.
LayerSelection select (const Model& model, int patchIndex, int note, int velocity);
} // namespace zuvRoland
