// Driver of compare-fz1-dcf.sh: the working tree's FZ-1 engine against a previous one.
#include "engine/character/Fz1Karvo.h"

// Renames the class while the previous header is read, so both engines can live in one program
// under different names. The #undef has to follow at once, or every later use of Fz1Karvo would
// mean the previous engine.
#define Fz1Karvo PreviousFz1Karvo
#include "PreviousFz1Karvo.h"
#undef Fz1Karvo

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace
{
struct Worst
{
    double difference = 0.0;
    long cases = 0;

    void add (double d)
    {
        ++cases;

        if (! (d <= difference))   // a NaN on one side only counts as the worst
            difference = std::isnan (d) ? INFINITY : d;
    }
};

double differenceOf (float a, float b)
{
    // Equal bits count as no difference, which also covers two NaNs of the same pattern. Plus zero
    // against minus zero fails this test but still gives 0 below, so --exact accepts it.
    if (std::memcmp (&a, &b, sizeof a) == 0)
        return 0.0;

    return std::isnan (a) || std::isnan (b) ? NAN : std::abs ((double) a - (double) b);
}

// In the last tenth of the angle below a sub-step point the controls reach.
bool inFade (float cutoff, double rate)
{
    // The cutoff as an angle, capped at 0.98 of pi: 12000 Hz at a rate of 48000 is 0.5 of half the
    // rate, so about 1.571.
    const double angle = std::min (cutoff / (0.5 * rate), 0.98) * 3.141592653589793;

    // The window runs from 0.899 to 1.001 of each point, slightly wider than the last tenth, so a
    // cutoff on its edge is put in the near group, which only --exact judges.
    for (int k = 1; k * Fz1Karvo::maxStepAngle < Fz1Karvo::highestControlAngle; ++k)
        if (angle > 0.899 * k * Fz1Karvo::maxStepAngle && angle <= 1.001 * k * Fz1Karvo::maxStepAngle)
            return true;

    return false;
}

// A template because the two engines are separate types. Both must get the same calls in the same
// order, or they could start from different states.
template <typename Engine>
void configure (Engine& e, const KarvoParameters& p, double rate)
{
    e.prepare (rate);
    e.setParameters (p);
    e.reset();
}
} // namespace

int main (int argc, char** argv)
{
    const bool exact = argc > 1 && std::strcmp (argv[1], "--exact") == 0;
    // The fixed seed repeats the noise from run to run. Each input sample is drawn once and
    // copied, so both engines hear the same signal.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Worst away, near, jumps, sweeps;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const float resonance : { 0.0f, 0.3f, 0.78f, 0.8f, 0.9f, 1.0f })
            for (int c = 0; c < 300; ++c)
            {
                // Up to 0.49 of the rate: past 0.45 only the stage call reaches.
                const float cutoff = 20.0f * std::pow (0.49f * (float) rate / 20.0f, (float) c / 299.0f);
                // The settings cycle with c at periods 3, 2, 5 and 4, so a combination returns
                // after 60 cutoffs and is met at five places along the 300.
                KarvoParameters p;
                p.mode = 3;
                p.fz1DcfEnabled = true;
                p.cutoffHz = cutoff;
                p.resonance = resonance;
                p.fz1PoleBlend = (float) (c % 3) * 0.5f;
                p.authentic = c % 2 == 1;
                p.driveDb = (float) (c % 5) * 3.0f;
                p.amount = c % 4 == 0 ? 0.6f : 1.0f;
                Fz1Karvo now;
                PreviousFz1Karvo before;
                configure (now, p, rate);
                configure (before, p, rate);
                double worst = 0.0;

                for (int i = 0; i < 2000; ++i)
                {
                    float l = 0.7f * noise (random), r = 0.7f * noise (random);
                    float l0 = l, r0 = r;

                    if (cutoff > 0.45f * (float) rate)
                    {
                        // Only channel 0 runs here; r and r0 stay equal and add nothing to the
                        // difference.
                        l = now.processStage (l, 0, cutoff, resonance);
                        l0 = before.processStage (l0, 0, cutoff, resonance);
                    }
                    else if (i % 3 == 0)
                    {
                        // Every third sample takes the per-channel calls and the others the stereo
                        // call, on the same engines, so state passed between the two ways of
                        // processing is compared too.
                        l = now.processSample (l, 0);
                        r = now.processSample (r, 1);
                        l0 = before.processSample (l0, 0);
                        r0 = before.processSample (r0, 1);
                    }
                    else
                    {
                        now.processStereo (l, r);
                        before.processStereo (l0, r0);
                    }

                    worst = std::max ({ worst, differenceOf (l, l0), differenceOf (r, r0) });
                }

                (inFade (cutoff, rate) ? near : away).add (worst);
            }

    // Jumps between counts that pass no fade, and (for --exact) sweeps through every fade.
    for (const double rate : { 44100.0, 96000.0 })
        for (const float resonance : { 0.0f, 0.8f, 1.0f })
        {
            KarvoParameters p;
            p.mode = 3;
            p.fz1DcfEnabled = true;
            Fz1Karvo now, sweepNow;
            PreviousFz1Karvo before, sweepBefore;
            configure (now, p, rate);
            configure (before, p, rate);
            configure (sweepNow, p, rate);
            configure (sweepBefore, p, rate);
            const float half = 0.5f * (float) rate;
            double worst = 0.0, worstSweep = 0.0;

            for (const float at : { 0.02f, 0.2f, 0.005f, 0.55f, 0.1f, 0.4f, 0.85f, 0.01f, 0.7f, 0.3f })
            {
                // The engines are not reset between jumps, so each new cutoff meets the state the
                // last one left. At 44100 Hz the first jump goes from 441 Hz to 4410 Hz.
                now.setFilterControls (at * half, resonance);
                before.setFilterControls (at * half, resonance);

                for (int i = 0; i < 700; ++i)
                {
                    float l = noise (random), r = noise (random), l0 = l, r0 = r;
                    now.processStereo (l, r);
                    before.processStereo (l0, r0);
                    worst = std::max ({ worst, differenceOf (l, l0), differenceOf (r, r0) });
                }
            }

            for (int i = 0; i < 40000; ++i)
            {
                // A triangle on a logarithmic scale: the exponent is 1 at i = 0, 0 at 10000 and 1
                // again at 20000, so the cutoff falls from 0.45 of the rate to 20 Hz and climbs
                // back, twice.
                const float cutoff = 20.0f * std::pow (0.45f * (float) rate / 20.0f, (float) std::abs (i % 20000 - 10000) / 10000.0f);
                sweepNow.setFilterControls (cutoff, resonance);
                sweepBefore.setFilterControls (cutoff, resonance);
                float l = noise (random), r = noise (random), l0 = l, r0 = r;
                sweepNow.processStereo (l, r);
                sweepBefore.processStereo (l0, r0);
                worstSweep = std::max ({ worstSweep, differenceOf (l, l0), differenceOf (r, r0) });
            }

            jumps.add (worst);
            sweeps.add (worstSweep);
        }

    std::printf ("held cutoffs away from the fades: %ld cases, largest difference %g\n", away.cases, away.difference);
    std::printf ("held cutoffs in the fades: %ld cases, largest difference %g\n", near.cases, near.difference);
    std::printf ("jumps between sub-step counts: %ld cases, largest difference %g\n", jumps.cases, jumps.difference);
    std::printf ("sweeps through every fade: %ld cases, largest difference %g\n", sweeps.cases, sweeps.difference);

    const double tolerance = exact ? 0.0 : 1.0e-6;
    bool fine = away.difference <= tolerance && jumps.difference <= tolerance;

    // Without --exact the fades and the sweeps are printed but do not decide the exit code.
    if (exact)
        fine = fine && near.difference == 0.0 && sweeps.difference == 0.0;

    std::printf (fine ? "same within %g\n" : "DIFFERENT beyond %g\n", tolerance);
    return fine ? 0 : 1;
}
