#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/MessageTestSupport.h"
#include "reflection/RpcProperty.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

using sl::test::RoundTripInto;

// Random values of every type a call can carry, edge values often.
class Values {
public:
    explicit Values(uint32_t seed) : mRng(seed) {}

    template <class T>
    T Integer()
    {
        const T edges[] = {0, 1, static_cast<T>(-1), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           static_cast<T>(std::numeric_limits<T>::max() - 1)};
        if (Pick(3) == 0) {
            return edges[Pick(std::size(edges))];
        }
        return static_cast<T>(std::uniform_int_distribution<uint64_t>()(mRng));
    }

    template <class F>
    F Floating()
    {
        const F edges[] = {0,
                           -F(0),
                           std::numeric_limits<F>::min(),
                           std::numeric_limits<F>::denorm_min(),
                           std::numeric_limits<F>::max(),
                           -std::numeric_limits<F>::max(),
                           std::numeric_limits<F>::infinity(),
                           -std::numeric_limits<F>::infinity(),
                           std::numeric_limits<F>::epsilon()};
        if (Pick(3) == 0) {
            return edges[Pick(std::size(edges))];
        }
        // Any bit pattern but NaN.
        for (;;) {
            F value;
            uint64_t bits = std::uniform_int_distribution<uint64_t>()(mRng);
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isnan(value)) {
                return value;
            }
        }
    }

    // Bytes of every kind: plain, markup, blanks, controls, UTF-8 and stray
    // high bytes, and the array separator's pieces.
    std::string Text()
    {
        static const char* const pieces[] = {"a", " ", "&", "<", ">", "\"", "'", "#quot;", "#", "quot;", ";",
                                             ",", "\t", "\r", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xFF",
                                             "\xE2\x82\xAC", "\xED\xA0\x80", "&amp;", "&#35;", "]]>", "0"};
        std::string text;
        for (size_t n = Pick(6); n > 0; --n) {
            text += pieces[Pick(std::size(pieces))];
        }
        return text;
    }

    std::tm Time()
    {
        std::tm time{};
        time.tm_year = static_cast<int>(Pick(400)) - 100 + (Pick(8) == 0 ? 100000 : 0);
        time.tm_mon = static_cast<int>(Pick(12));
        time.tm_mday = static_cast<int>(Pick(31)) + 1;
        time.tm_hour = static_cast<int>(Pick(24));
        time.tm_min = static_cast<int>(Pick(60));
        time.tm_sec = static_cast<int>(Pick(61));
        return time;
    }

    hx::Rect Rect()
    {
        const int32_t left = Small();
        const int32_t top = Small();
        return hx::Rect(left, top, left + static_cast<int32_t>(Pick(5000)), top + static_cast<int32_t>(Pick(5000)));
    }

    hx::Region Region()
    {
        hx::Region region;
        for (size_t n = Pick(5); n > 0; --n) {
            region.AssignUnion(hx::Region(Rect()));
        }
        return region;
    }

    hx::mem::MemoryAtomList Binary()
    {
        std::string bytes = Text();
        hx::mem::MemoryAtomList list;
        list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return list;
    }

    size_t Pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(mRng); }

private:
    int32_t Small()
    {
        const int32_t edges[] = {0, -1, 1, 999, 1000, -1000, 100000000, -100000000};
        return Pick(2) == 0 ? edges[Pick(std::size(edges))] : static_cast<int32_t>(Pick(20000)) - 10000;
    }

    std::mt19937 mRng;
};

template <class T>
bool Same(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    } else {
        return a == b;
    }
}
bool Same(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}
bool Same(const hx::Region& a, const hx::Region& b)
{
    return a.Equals(b);
}
bool Same(const hx::mem::MemoryAtomList& a, const hx::mem::MemoryAtomList& b)
{
    return hx::mem::MemoryAtomList::compare(a, b, nullptr) == 0;
}
template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

template <class T>
void ExpectRoundTrip(const T& value, int round)
{
    T read{};
    std::string text;
    EXPECT_EQ(RoundTripInto(value, read, &text), hx::NoError) << round << "\n" << text;
    EXPECT_TRUE(Same(value, read)) << round << "\n" << text;
}

// A vector of n values of the generator's kind.
template <class Make>
auto VectorOf(Values& values, Make make)
{
    std::vector<decltype(make())> vector;
    for (size_t n = values.Pick(4); n > 0; --n) {
        vector.push_back(make());
    }
    return vector;
}

// Every value type, alone and in arrays, comes back from its text as it was
// written.
TEST(XmlMessageRoundTripTest, RandomValuesOfEveryTypeComeBack)
{
    Values values(20261218);
    for (int round = 0; round < 400; ++round) {
        ExpectRoundTrip(values.Pick(2) == 0, round);
        ExpectRoundTrip(values.Integer<int16_t>(), round);
        ExpectRoundTrip(values.Integer<uint16_t>(), round);
        ExpectRoundTrip(values.Integer<int32_t>(), round);
        ExpectRoundTrip(values.Integer<uint32_t>(), round);
        ExpectRoundTrip(static_cast<long long>(values.Integer<int64_t>()), round);
        ExpectRoundTrip(static_cast<unsigned long long>(values.Integer<uint64_t>()), round);
        ExpectRoundTrip(values.Floating<float>(), round);
        ExpectRoundTrip(values.Floating<double>(), round);
        ExpectRoundTrip(values.Text(), round);
        ExpectRoundTrip(values.Time(), round);
        ExpectRoundTrip(values.Rect(), round);
        ExpectRoundTrip(values.Region(), round);
        ExpectRoundTrip(values.Binary(), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Integer<int32_t>(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Integer<uint32_t>(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return static_cast<long long>(values.Integer<int64_t>()); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Floating<double>(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Floating<float>(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Text(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Time(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Binary(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return values.Rect(); }), round);
        ExpectRoundTrip(VectorOf(values, [&] { return VectorOf(values, [&] { return values.Text(); }); }), round);
        std::map<std::string, std::vector<std::string>> map;
        for (size_t n = values.Pick(4); n > 0; --n) {
            map[values.Text()] = VectorOf(values, [&] { return values.Text(); });
        }
        ExpectRoundTrip(map, round);
        std::set<unsigned int> set;
        for (size_t n = values.Pick(4); n > 0; --n) {
            set.insert(values.Integer<uint32_t>());
        }
        ExpectRoundTrip(set, round);
        ExpectRoundTrip(std::make_pair(values.Text(), values.Integer<int16_t>()), round);
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
