/*
 * Checks noteName on sample MIDI notes: the octave is note / 12 - 2, so 47 gives 3 - 2 = 1, and -1
 * reads like note 0.
 */
#include "editor/NoteName.h"

#include <gtest/gtest.h>

TEST (NoteName, NamesThePitchClassAndCountsMiddleCAsC3)
{
    struct Case { int note; const char* name; };

    for (const auto& c : { Case { 60, "C3" }, Case { 61, "C#3" }, Case { 72, "C4" }, Case { 0, "C-2" }, Case { 12, "C-1" },
                           Case { 127, "G8" }, Case { -1, "C-2" }, Case { 47, "B1" } })
        EXPECT_EQ (noteName (c.note), c.name) << c.note;
}
