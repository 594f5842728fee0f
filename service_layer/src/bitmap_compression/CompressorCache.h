#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>

#include "CompressState.h"
#include "Delegate.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The zlib streams that all bitmap contents of one serial domain share:
// states 0 to 7 compress (the contents use 0), state 8 + i decompresses what
// a peer's compressor i produced. No lock of its own: its users hold the
// domain's lock while they use a state.
class CompressorCache {
public:
    static constexpr int kCompressors = 8;
    static constexpr int kStates = 2 * kCompressors;

    CompressorCache() = default;
    CompressorCache(const CompressorCache&) = delete;
    CompressorCache& operator=(const CompressorCache&) = delete;

    // Ends every stream, compressor i before decompressor 8 + i.
    void ReleaseCompressionStates();

    // Compressor number 0 to 7; none (logged) for any other.
    hx::CompressState* GetCompressor(int number);
    // The state that decompresses a peer's compressor `number`; a number
    // outside 0 to 7 comes from the wire and is refused (logged), none.
    hx::CompressState* GetDecompressor(int number);

    // Statistics over states 0 to 7 only.
    uint64_t GetTimeCompressingQs() const;
    uint64_t GetTimeDecompressingQs() const;
    // Resets of those states whose stream compresses (decompresses).
    int GetNumberCompressorReset() const;
    int GetNumberDecompressorReset() const;

    friend std::ostream& operator<<(std::ostream& os, const CompressorCache& cache);

private:
    template <class Value>
    Value SumOverCompressors(Value (*of)(const hx::CompressState&)) const;

    // Destroyed, each ending its stream, from the last to the first.
    std::array<hx::CompressState, kStates> mStates;
};

// The reset counts, then one indented line per compressor 0 to 7.
std::ostream& operator<<(std::ostream& os, const CompressorCache& cache);

// The base through which every bitmap content of a domain reaches that
// domain's one cache. The first access object of a domain makes the cache,
// which the domain owns and records under "CompressorCacheAddr"; the domain's
// "NumberCompressorCacheAccessObjects" counts the access objects alive. An
// access object without a domain has a cache of its own. An access object
// may outlive its domain (a content the domain let go): the domain's cache
// goes with it. Constructed and destroyed on any thread; the domain's
// properties change under its lock.
class CompressorCacheAccess : public hx::delegate::comfort::CallBack {
public:
    explicit CompressorCacheAccess(sl::SerialDomain* domain);
    ~CompressorCacheAccess();
    CompressorCacheAccess(const CompressorCacheAccess&) = delete;
    CompressorCacheAccess& operator=(const CompressorCacheAccess&) = delete;

    // None once the domain has gone.
    sl::SerialDomain* GetDomain() const { return mOwnCache || !mShared.expired() ? mDomain : nullptr; }
    // None only once the domain has gone.
    CompressorCache* GetCache() const { return mOwnCache ? mOwnCache.get() : mShared.lock().get(); }

private:
    sl::SerialDomain* mDomain;
    // The domain's cache, which expires with the domain.
    std::weak_ptr<CompressorCache> mShared;
    // The cache of an access object without a domain.
    std::unique_ptr<CompressorCache> mOwnCache;
};

}  // namespace service_layer
