#pragma once

#include <cstdint>

#include "graphic/Rect.h"

namespace hx {

// The Park-Miller minimal standard generator (16807 * s mod 2^31 - 1) in
// Carta's division-free form, with Gaussian deviates by the polar method.
// Not synchronised: callers that share an instance guard it themselves.
class tavik_rand {
public:
    // Negative seeds count as 0, the fraction is dropped, seeds of 2^32 and
    // above saturate; the state is then the successor of the reduced seed.
    explicit tavik_rand(float seed);

    // State = the low 31 bits of seed, without a step. Seeds that reduce to
    // the fixed points 0 and 2^31 - 1 start from 1 instead, so the sequence
    // never stands still.
    void slongrand(uint32_t seed);
    // The successor of seed; touches no state.
    static int32_t nextlongrand(int32_t seed);
    // Both advance the state once and return it.
    int32_t longrand();
    uint32_t getRand();

    // A deviate of mean 0 and variance 1; not scaled by the standard deviation.
    float getGasDev();

    // The noise standard deviation for a signal-to-noise ratio of a decibels
    // at rate factor b: sqrt(1 / (2 b 10^(a/10))).
    void setStandardDerivation(float a, float b);
    float getStandardDerivation() const { return mStandardDerivation; }

    // A random rectangle inside r that never reaches its right or bottom
    // edge; may be empty. An empty r comes back unchanged without a draw.
    Rect operator()(const Rect& r);

    // Prints the state after 10000 steps from 1 (1043618065 when the
    // recurrence is right) and leaves it there; returns 0.
    int chkrnd();

private:
    float mStandardDerivation = 0;
    int32_t mGasDevFlag = 0;
    float mGasDevSpare = 0;
    int32_t mState = 1;
};

}  // namespace hx
