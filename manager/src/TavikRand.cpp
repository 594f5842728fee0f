#include "TavikRand.h"

#include <cmath>
#include <cstdio>

namespace hx {

namespace {

constexpr uint32_t kModulus = 0x7FFFFFFF;  // 2^31 - 1
constexpr uint32_t kMultiplier = 16807;

uint32_t SeedWord(float seed)
{
    if (!(seed > 0)) {  // also NaN
        return 0;
    }
    if (seed >= 4294967296.0f) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(seed);
}

}  // namespace

tavik_rand::tavik_rand(float seed)
{
    slongrand(SeedWord(seed));
    longrand();
}

void tavik_rand::slongrand(uint32_t seed)
{
    const uint32_t reduced = seed & kModulus;
    mState = static_cast<int32_t>(reduced == 0 || reduced == kModulus ? 1 : reduced);
}

int32_t tavik_rand::nextlongrand(int32_t seed)
{
    const uint32_t s = static_cast<uint32_t>(seed);
    uint32_t lo = kMultiplier * (s & 0xFFFF);
    const uint32_t hi = kMultiplier * (s >> 16);
    lo += (hi & 0x7FFF) << 16;
    if (lo > kModulus) {
        lo = (lo & kModulus) + 1;
    }
    lo += hi >> 15;
    if (lo > kModulus) {
        lo = (lo & kModulus) + 1;
    }
    return static_cast<int32_t>(lo);
}

int32_t tavik_rand::longrand()
{
    mState = nextlongrand(mState);
    return mState;
}

uint32_t tavik_rand::getRand()
{
    return static_cast<uint32_t>(longrand());
}

float tavik_rand::getGasDev()
{
    if (mGasDevFlag) {
        mGasDevFlag = 0;
        return mGasDevSpare;
    }
    float p;
    float q;
    float r;
    do {
        p = static_cast<float>(2.0 * longrand() / kModulus - 1.0);
        q = static_cast<float>(2.0 * longrand() / kModulus - 1.0);
        r = p * p + q * q;
    } while (r >= 1.0f || r == 0.0f);
    const float fac = static_cast<float>(std::sqrt(-2.0 * std::log(r) / r));
    mGasDevSpare = p * fac;
    mGasDevFlag = 1;
    return q * fac;
}

void tavik_rand::setStandardDerivation(float a, float b)
{
    mStandardDerivation = static_cast<float>(std::sqrt(0.5 / b / std::exp(0.2302585093 * a)));
}

Rect tavik_rand::operator()(const Rect& r)
{
    if (r.IsEmpty()) {
        return r;
    }
    // Unsigned, so that rectangles wider than 2^31 stay defined.
    const uint32_t width = static_cast<uint32_t>(r.right) - static_cast<uint32_t>(r.left);
    const uint32_t height = static_cast<uint32_t>(r.bottom) - static_cast<uint32_t>(r.top);
    const uint32_t dy = getRand() % height;
    const uint32_t dx = getRand() % width;
    const uint32_t h = getRand() % (height - dy);
    const uint32_t w = getRand() % (width - dx);
    const auto at = [](int32_t base, uint32_t offset) {
        return static_cast<int32_t>(static_cast<uint32_t>(base) + offset);
    };
    return Rect(at(r.left, dx), at(r.top, dy), at(r.left, dx + w), at(r.top, dy + h));
}

int tavik_rand::chkrnd()
{
    std::printf("seed %ld for %ld reps...\n", 1L, 10000L);
    mState = 1;
    for (int i = 0; i < 10000; ++i) {
        longrand();
    }
    std::printf("%ld\n", static_cast<long>(mState));
    return 0;
}

}  // namespace hx
