#pragma once

// Random arguments of every kind the conference calls carry, and one text
// line per decoded call that both the tests and the Python reader of the
// request payloads write.

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"

namespace al::test {

class RandomArguments {
public:
    explicit RandomArguments(uint32_t seed) : mRng(seed) {}

    uint32_t Number() { return mRng(); }
    bool Flag() { return (mRng() & 1) != 0; }
    varno::Handle Handle() { return varno::Handle(mRng(), mRng()); }
    std::string Text()
    {
        std::string text(mRng() % 12, '\0');
        for (char& c : text) {
            c = static_cast<char>(mRng());
        }
        return text;
    }
    std::vector<varno::Handle> Handles()
    {
        std::vector<varno::Handle> handles(mRng() % 6);
        for (varno::Handle& h : handles) {
            h = Handle();
        }
        return handles;
    }
    // The block's bytes live in the generator.
    varno::MemoryBlock Block()
    {
        auto bytes = std::make_shared<std::vector<uint8_t>>(mRng() % 40);
        for (uint8_t& b : *bytes) {
            b = static_cast<uint8_t>(mRng());
        }
        mBlockBytes.push_back(bytes);
        return varno::MemoryBlock(bytes->data(), static_cast<uint32_t>(bytes->size()), Text());
    }
    varno::SessionSettings Settings()
    {
        return {Text(),   Text(),   Text(),   Text(), Number(), Number(),
                Number(), Number(), Number(), Number(), Text(), Text()};
    }
    void Fill(varno::UserInformation& user)
    {
        user.mUserHandle = Handle();
        user.mUserName = Text();
        user.mExtraText1 = Text();
        user.mUserNumber = Number();
        user.mUserSessionIndex = Number();
        user.mPrimaryUserColor = Number();
        user.mSecondaryUserColor = Number();
        user.mExtraNumber1 = Number();
        user.mExtraNumber2 = Number();
        user.mExtraHandle = Handle();
        user.mExtraText2 = Text();
        user.mCustomXmlData = Text();
    }
    varno::SessionInformation Session() { return {Text(), Handles(), Handles(), Number(), Text()}; }
    varno::RoomInformation Room() { return {Handles(), Handles(), Handle(), Text(), Flag(), Text()}; }
    varno::ServicePointInformation ServicePoint(size_t receivers, size_t senders)
    {
        varno::ServicePointInformation info;
        for (size_t i = 0; i < receivers; ++i) {
            info.mReceivingUsers.push_back(Handle());
            info.mReceivingTransfers.push_back(Handle());
        }
        for (size_t i = 0; i < senders; ++i) {
            info.mSendingUsers.push_back(Handle());
            info.mSendingTransfers.push_back(Handle());
        }
        info.mValueA = Number();
        info.mValueB = Number();
        info.mFirstHandle = Handle();
        info.mServicePoint = Handle();
        info.mServiceType = Number();
        info.mFlagA = Flag();
        info.mFlagB = Flag();
        info.mName = Text();
        info.mText = Text();
        return info;
    }
    varno::ServicePointInformation ServicePoint() { return ServicePoint(mRng() % 4, mRng() % 4); }
    // The three members the form leaves out are 0, as a receiver has them.
    varno::BlockInformation BlockInfo()
    {
        varno::BlockInformation block;
        block.mSize = Number();
        block.mTransferred = Number();
        block.mName = Text();
        block.mFirstHandle = Handle();
        block.mOwnerHandle = Handle();
        block.mBlockHandle = Handle();
        block.mParentHandle = Handle();
        block.mTrailingNumber = Number();
        block.mDescription = Text();
        return block;
    }

private:
    std::mt19937 mRng;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> mBlockBytes;
};

// The call as one line: "<number>" and then, in argument order, each
// argument as "H<w0>.<w1>", "N<n>", "F<0|1>", "T<hex>" (a text), "L[...]" (a
// handle list), "B<hex>/<hex>" (a block's bytes and text), or a record in
// braces with its members in member order.
class CallLine {
public:
    std::string str() const { return mOut.str(); }

    CallLine& Start(uint32_t number)
    {
        mOut << number;
        return *this;
    }
    CallLine& Put(const varno::Handle& h)
    {
        mOut << " H" << h.mWord0 << '.' << h.mWord1;
        return *this;
    }
    CallLine& Put(uint32_t n)
    {
        mOut << " N" << n;
        return *this;
    }
    CallLine& Put(bool f)
    {
        mOut << " F" << (f ? 1 : 0);
        return *this;
    }
    CallLine& Put(const std::string& s)
    {
        mOut << " T" << Hex(s.data(), s.size());
        return *this;
    }
    CallLine& Put(const std::vector<varno::Handle>& list)
    {
        mOut << " L[";
        for (const varno::Handle& h : list) {
            mOut << h.mWord0 << '.' << h.mWord1 << ';';
        }
        mOut << ']';
        return *this;
    }
    CallLine& Put(const varno::MemoryBlock& block)
    {
        mOut << " B" << Hex(block.mData, block.mSize) << '/' << Hex(block.mText.data(), block.mText.size());
        return *this;
    }
    CallLine& Put(const varno::SessionSettings& s)
    {
        mOut << " {";
        Put(s.mSessionId).Put(s.mReservedText).Put(s.mSessionPassword).Put(s.mLocalPassword);
        Put(s.mCreateParameter).Put(s.mApplicationIdMarker).Put(s.mApplicationId).Put(s.mSpareNumber1);
        Put(s.mSpareNumber2).Put(s.mConnectionKind).Put(s.mSpareText1).Put(s.mSpareText2);
        mOut << " }";
        return *this;
    }
    CallLine& Put(const varno::UserInformation& u)
    {
        mOut << " {";
        Put(u.mUserHandle).Put(u.mUserName).Put(u.mExtraText1).Put(u.mUserNumber).Put(u.mUserSessionIndex);
        Put(u.mPrimaryUserColor).Put(u.mSecondaryUserColor).Put(u.mExtraNumber1).Put(u.mExtraNumber2);
        Put(u.mExtraHandle).Put(u.mExtraText2).Put(u.mCustomXmlData);
        mOut << " }";
        return *this;
    }
    CallLine& Put(const varno::SessionInformation& s)
    {
        mOut << " {";
        Put(s.mSessionId).Put(s.mRooms).Put(s.mSecondHandles).Put(s.mValue).Put(s.mSecondText);
        mOut << " }";
        return *this;
    }
    CallLine& Put(const varno::RoomInformation& r)
    {
        mOut << " {";
        Put(r.mServicePoints).Put(r.mSecondHandles).Put(r.mRoom).Put(r.mName).Put(r.mFlag).Put(r.mSecondText);
        mOut << " }";
        return *this;
    }
    CallLine& Put(const varno::ServicePointInformation& p)
    {
        mOut << " {";
        Put(p.mReceivingUsers).Put(p.mReceivingTransfers).Put(p.mSendingUsers).Put(p.mSendingTransfers);
        Put(p.mValueA).Put(p.mValueB).Put(p.mFirstHandle).Put(p.mServicePoint).Put(p.mServiceType);
        Put(p.mFlagA).Put(p.mFlagB).Put(p.mName).Put(p.mText);
        mOut << " }";
        return *this;
    }
    CallLine& Put(const varno::BlockInformation& b)
    {
        mOut << " {";
        Put(b.mServiceType).Put(b.mKind).Put(b.mCreationTime).Put(b.mSize).Put(b.mTransferred).Put(b.mName);
        Put(b.mFirstHandle).Put(b.mOwnerHandle).Put(b.mBlockHandle).Put(b.mParentHandle);
        Put(b.mTrailingNumber).Put(b.mDescription);
        mOut << " }";
        return *this;
    }
    CallLine& Put(hx::ErrorID e) { return Put(static_cast<uint32_t>(e)); }

private:
    static std::string Hex(const void* data, size_t size)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        return out;
    }

    std::ostringstream mOut;
};

template <class... Args>
std::string LineOf(uint32_t number, const Args&... args)
{
    CallLine line;
    line.Start(number);
    (line.Put(args), ...);
    return line.str();
}

}  // namespace al::test
