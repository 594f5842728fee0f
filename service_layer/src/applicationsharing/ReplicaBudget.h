#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace sl {
class SerialDomain;
}

namespace service_layer {

// What the window tree of one window manager may hold for its peer, and
// the metafile rendering it may do per paint tick. A peer sets the sizes of
// its desktop, windows and metafiles with a few bytes; whatever it sends,
// the objects of the tree hold together at most these amounts, tied to what
// a peer may show: four screens of the largest size in pixels (contents'
// tile grids and the paint bitmap), four of the largest metafile tiles in
// bytes, a few thousand nodes and as many contents. A change that would
// take more is refused where it is detected, with one log line.
//
// Each object holds its part as a Share, which gives it back when the
// object goes, also when that happens after the manager has ended. Any
// thread: the amounts are atomic. The receiving paths check and take under
// the domain lock, so that nothing comes between a check and its take.
class ReplicaBudget {
    struct State;

public:
    enum Kind : int { kPixels = 0, kMetafileBytes, kNodes, kContents, kKinds };

    static constexpr uint64_t kScreenSide = 16384;
    static constexpr std::array<uint64_t, kKinds> kLimits = {4 * kScreenSide * kScreenSide, uint64_t{64} << 20,
                                                             4096, 4096};
    // Pixels drawn or classified by the metafile renderers of one tree per
    // paint tick: about half a full-HD screen, a few milliseconds.
    static constexpr uint64_t kRenderPixelsPerTick = uint64_t{1} << 20;

    // One object's part of one kind. A share outside any tree holds nothing
    // and refuses nothing.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

        // Holds amount in place of what it held. Growing beyond the
        // budget is false and changes nothing.
        bool Resize(uint64_t amount);
        uint64_t Held() const { return mHeld; }

    private:
        friend class ReplicaBudget;
        Share(std::shared_ptr<State> state, Kind kind) : mState(std::move(state)), mKind(kind) {}

        std::shared_ptr<State> mState;
        Kind mKind = kPixels;
        uint64_t mHeld = 0;
    };

    // Marks one metafile content whose rendering is due while it is shown;
    // the paint tick goes on with a region pass while any is marked.
    class DueMark {
    public:
        DueMark() = default;
        DueMark(DueMark&& other) noexcept;
        DueMark& operator=(DueMark&& other) noexcept;
        DueMark(const DueMark&) = delete;
        DueMark& operator=(const DueMark&) = delete;
        ~DueMark() { Set(false); }

        void Set(bool due);

    private:
        friend class ReplicaBudget;
        explicit DueMark(std::shared_ptr<State> state) : mState(std::move(state)) {}

        std::shared_ptr<State> mState;
        bool mDue = false;
    };

    ReplicaBudget();

    // The budget of the manager that is the domain; none for other domains.
    static ReplicaBudget* Of(const sl::SerialDomain* domain);
    // A share of the domain's budget, or one outside any tree.
    static Share ShareOf(const sl::SerialDomain* domain, Kind kind);
    static DueMark DueMarkOf(const sl::SerialDomain* domain);

    Share MakeShare(Kind kind) const { return Share(mState, kind); }
    DueMark MakeDueMark() const { return DueMark(mState); }

    uint64_t Held(Kind kind) const;
    uint64_t Limit(Kind kind) const;
    // What is left of the kind's budget.
    uint64_t Room(Kind kind) const;
    // For tests: another limit; what is held stays.
    void SetLimit(Kind kind, uint64_t limit);

    // The renderers' allowance: set anew by each paint tick, drawn on by
    // every metafile render of the tree until the next. A tree without paint
    // ticks gives each pass the whole allowance.
    void RefillRenderWork();
    uint64_t RenderWorkLeft() const;
    void SpendRenderWork(uint64_t pixels);
    uint64_t RenderWorkPerTick() const;
    // For tests: another allowance per tick.
    void SetRenderWorkPerTick(uint64_t pixels);
    uint32_t RendersDue() const;

    // Objects the tree's class creators count, by class id.
    void CountClass(uint16_t classId, Kind kind) { mCountedClasses[classId] = kind; }
    // Why an object of the class cannot be made now: its kind's budget is
    // used up; null when it can.
    const char* Refusal(uint16_t classId) const;

private:
    std::shared_ptr<State> mState;
    // Filled when the manager is made, read afterwards.
    std::map<uint16_t, Kind> mCountedClasses;
};

}  // namespace service_layer
