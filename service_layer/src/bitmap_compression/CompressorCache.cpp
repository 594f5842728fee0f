#include "bitmap_compression/CompressorCache.h"

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialDomain.h"
#include "TextHelpers.h"

namespace service_layer {

namespace {

const char* const kCountProperty = "NumberCompressorCacheAccessObjects";
const char* const kAddressProperty = "CompressorCacheAddr";

}  // namespace

void CompressorCache::ReleaseCompressionStates()
{
    for (int i = 0; i < kCompressors; ++i) {
        mStates[static_cast<size_t>(i)].ReleaseCompressionStates();
        mStates[static_cast<size_t>(kCompressors + i)].ReleaseCompressionStates();
    }
}

hx::CompressState* CompressorCache::GetCompressor(int number)
{
    if (number < 0 || number >= kCompressors) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no compressor " << number;
        return nullptr;
    }
    return &mStates[static_cast<size_t>(number)];
}

hx::CompressState* CompressorCache::GetDecompressor(int number)
{
    if (number < 0 || number >= kCompressors) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "peer's compressor " << number << " refused: not 0 to 7 ("
                                  << hx::sl_DataContentError << ")";
        return nullptr;
    }
    return &mStates[static_cast<size_t>(kCompressors + number)];
}

template <class Value>
Value CompressorCache::SumOverCompressors(Value (*of)(const hx::CompressState&)) const
{
    Value sum = 0;
    for (int i = 0; i < kCompressors; ++i) {
        sum += of(mStates[static_cast<size_t>(i)]);
    }
    return sum;
}

uint64_t CompressorCache::GetTimeCompressingQs() const
{
    return SumOverCompressors<uint64_t>([](const hx::CompressState& s) { return s.CompressionTime(); });
}

uint64_t CompressorCache::GetTimeDecompressingQs() const
{
    return SumOverCompressors<uint64_t>([](const hx::CompressState& s) { return s.DecompressionTime(); });
}

int CompressorCache::GetNumberCompressorReset() const
{
    return SumOverCompressors<int>([](const hx::CompressState& s) {
        return s.GetMode() == hx::CompressState::Compressing ? static_cast<int>(s.CompressorResets()) : 0;
    });
}

int CompressorCache::GetNumberDecompressorReset() const
{
    return SumOverCompressors<int>([](const hx::CompressState& s) {
        return s.GetMode() == hx::CompressState::Decompressing ? static_cast<int>(s.DecompressorResets()) : 0;
    });
}

std::ostream& operator<<(std::ostream& os, const CompressorCache& cache)
{
    os << " reset compressor: " << cache.GetNumberCompressorReset()
       << ", reset decompressor: " << cache.GetNumberDecompressorReset() << '\n'
       << hx::inct;
    for (int i = 0; i < CompressorCache::kCompressors; ++i) {
        os << hx::tab << "compressor (" << i << ") " << cache.mStates[static_cast<size_t>(i)] << '\n';
    }
    return os << hx::dect;
}

CompressorCacheAccess::CompressorCacheAccess(sl::SerialDomain* domain) : mDomain(domain)
{
    if (!domain) {
        mOwnCache = std::make_unique<CompressorCache>();
        return;
    }
    hx::threading::BasicLock<> lock(domain->GetDomainLock());
    hx::configuration::MapPropertyStore& store = domain->mPropertyStore;
    int32_t count = 0;
    store.SetPropertyAsInt(kCountProperty, store.GetPropertyAsInt(kCountProperty, count, true) ? count + 1 : 1, true);
    void* address = nullptr;
    store.GetPropertyAsPointer(kAddressProperty, address, true);
    // Only a cache the domain owns is used: the property could hold anything.
    for (const std::shared_ptr<void>& owned : domain->mOwnedObjects) {
        if (address && owned.get() == address) {
            mShared = std::static_pointer_cast<CompressorCache>(owned);
        }
    }
    if (mShared.expired()) {
        auto cache = std::make_shared<CompressorCache>();
        mShared = cache;
        store.SetPropertyAsPointer(kAddressProperty, cache.get(), true);
        domain->mOwnedObjects.push_back(std::move(cache));
    }
}

CompressorCacheAccess::~CompressorCacheAccess()
{
    // A domain that has gone counts nothing any more.
    if (!mDomain || mShared.expired()) {
        return;
    }
    hx::threading::BasicLock<> lock(mDomain->GetDomainLock());
    int32_t count = 0;
    mDomain->mPropertyStore.GetPropertyAsInt(kCountProperty, count, true);
    mDomain->mPropertyStore.SetPropertyAsInt(kCountProperty, count - 1, true);
}

}  // namespace service_layer
