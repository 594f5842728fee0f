#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "command_line/CommandLineInterface.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/HandshakeRecords.h"
#include "session/LayerVersions.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The encryption layer: every package of the layer above crosses as one
// encrypted frame (docs/encryption-frame.md) under the session key and iv
// that the authentication handshake raises as "netLayerCryptoKey" and
// "netLayerIV". Upward it is a byte stream: the layer above asks with Read
// for an exact byte count and gets exactly those bytes.
//
// Threads and locks (the stack's three, in order read, write, control):
// the reader (OnReadFinish, Read, DeliverData) runs under the read lock,
// Write and the write reports under the write lock, OnConnect and OnClose
// under both. Callbacks into the layer above are made with those held.
template <class t_lower>
class EncryptionLayer : public TransportStackPolicy<t_lower> {
public:
    using Package = LayerCallBacks::Package;

    // What the next completed read from below holds.
    enum ReadPhase : int32_t {
        LENGTH_BLOCK = 0,  // the 8 encrypted bytes of a length block
        BODY = 1,          // the body that the block announced
        BODY_QUEUED = 2,   // none: a body is decrypted and queued
        IDLE = 3,          // none: nothing asked for since the connect
    };

    static ClassVersion Version()
    {
        return EncryptionLayerVersion();
    }

    EncryptionLayer() : mSelf(this) {}
    ~EncryptionLayer() { ForgetKey(); }

    void ConnectCallBacks(const LayerCallBacks& above)
    {
        mUp = above;
        LayerCallBacks own = above;
        own.mOnWriteFinish = &OnWriteFinish;
        own.mWriteFinishUser = this;
        own.mOnReadFinish = &OnReadFinish;
        own.mReadFinishUser = this;
        own.mOnConnect = &OnConnect;
        own.mConnectUser = this;
        own.mOnClose = &OnClose;
        own.mCloseUser = this;
        own.mOnSetProperties = &OnSetProperties;
        own.mSetPropertiesUser = this;
        t_lower::ConnectCallBacks(own);
    }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(Version());
        this->mLayerName = "EncryptionLayer";
        t_lower::Enumerate(own, peer);
    }

    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        return Opening(CONNECTING, t_lower::Connect(settings));
    }
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        return Opening(LISTENING, t_lower::Listen(settings, mode));
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires LayerAccepts<t_lower>
    {
        return Opening(CONNECTING, t_lower::Accept(settings, handle));
    }
    void Close(hx::ErrorID reason)
    {
        const State state = this->mState.load();
        if (state != CLOSED && state != CLOSING) {
            this->SetState(CLOSING);
        }
        t_lower::Close(reason);
    }

    // The package crosses as one frame; its bytes stay in it until the
    // write is reported finished, then it is reported empty.
    hx::ErrorID Write(Package& package)
    {
        hx::threading::BasicLock<> write(this->mDataLockRef);
        if (this->mState.load() != CONNECTED) {
            return hx::sl_ConnectionClosed;
        }
        // Encrypted where the package's bytes lie; the frame buffer is the
        // layer's, free again once its bytes are in the package below.
        if (!EncryptionFrame::Write(mCipher, *package, mFrame)) {
            return hx::sl_DataContentError;
        }
        Package encrypted(new SerialScatterGather());
        encrypted->WriteBytes(mFrame.data(), static_cast<uint32_t>(mFrame.size()));
        mPendingWrites.push_back(PendingWrite{package, encrypted});
        // Moved on before the write: a write made from its report, inside
        // it, goes on from this frame.
        const std::vector<unsigned char> frameStart = mChainBlock;
        mChainBlock.assign(mFrame.end() - EncryptionHelper::kBlockBytes, mFrame.end());
        const hx::ErrorID error = t_lower::Write(encrypted);
        if (error != hx::NoError) {
            // The peer never sees this frame: the chain steps back to the
            // block the frame started from.
            mChainBlock = frameStart;
            mCipher.initCipherEncrypt_cbc(mChainBlock.data(), mChainBlock.size());
            const auto ours = std::find_if(mPendingWrites.rbegin(), mPendingWrites.rend(),
                                           [&](const PendingWrite& entry) { return entry.encrypted == encrypted; });
            if (ours != mPendingWrites.rend()) {
                mPendingWrites.erase(std::next(ours).base());
            }
            return error;
        }
        return hx::NoError;
    }

    // Asks for exactly count bytes: moved into package at once (done set)
    // when they are there, else delivered by the read-finished callback.
    hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        if (done) {
            *done = false;
        }
        if (this->mState.load() != CONNECTED) {
            return hx::sl_ConnectionClosed;
        }
        if (done && !mDelivering && mReadRequests.empty() && mReceived.size() >= count) {
            mReceived.pop_front(package, count);
            *done = true;
            return hx::NoError;
        }
        mReadRequests.push_back(count);
        if (mReadPhase == IDLE) {
            mReadPhase = LENGTH_BLOCK;
            Pump(ReadBelow(EncryptionFrame::kEncryptedLengthBlockBytes));
        } else if (mReadPhase == BODY_QUEUED) {
            Pump(DeliverData());
        }
        return hx::NoError;
    }

    int32_t GetReadPhase() const { return mReadPhase; }
    size_t PendingWriteCount() const { return mPendingWrites.size(); }
    size_t ReadRequestCount() const { return mReadRequests.size(); }

    // The completion callbacks registered below, each with the layer as context.
    static void OnConnect(hx::ErrorID error, void* context)
    {
        if (EncryptionLayer* layer = Validate(context)) {
            layer->Connected(error);
        }
    }
    static void OnClose(hx::ErrorID error, void* context)
    {
        if (EncryptionLayer* layer = Validate(context)) {
            layer->Closed(error);
        }
    }
    static void OnWriteFinish(hx::ErrorID error, Package& written, void* context)
    {
        if (EncryptionLayer* layer = Validate(context)) {
            layer->WriteFinished(error, written);
        }
    }
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        if (EncryptionLayer* layer = Validate(context)) {
            layer->ReadFinished(error, package);
        }
    }
    static hx::ErrorID OnSetProperties(std::string& properties, void* context)
    {
        EncryptionLayer* layer = Validate(context);
        return layer ? layer->TakeProperties(properties) : hx::sl_GeneralException;
    }

private:
    struct PendingWrite {
        Package upper;
        Package encrypted;
    };

    // A callback whose context is not this layer finds no layer to act on:
    // it is logged and dropped, and nothing leaves the callback.
    static EncryptionLayer* Validate(void* context)
    {
        auto* layer = static_cast<EncryptionLayer*>(context);
        if (!layer || layer->mSelf != context) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "error within classToValidateType";
            return nullptr;
        }
        return layer;
    }

    hx::ErrorID Opening(State state, hx::ErrorID error)
    {
        this->SetState(error == hx::NoError ? state : CLOSED);
        return error;
    }

    void Connected(hx::ErrorID error)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        hx::threading::BasicLock<> write(this->mDataLockRef);
        if (error != hx::NoError) {
            ForgetKey();
            this->SetState(CLOSED);
            mUp.mOnConnect(error, mUp.mConnectUser);
            return;
        }
        const bool keyed = mKey.size() == EncryptionHelper::kKeyBytes && mIv.size() >= EncryptionHelper::kBlockBytes &&
                           mCipher.setKey(mKey.data(), static_cast<int>(mKey.size())) &&
                           mCipher.initCipherEncrypt_cbc(mIv.data(), mIv.size()) &&
                           mCipher.initCipherDecrypt_cbc(mIv.data(), mIv.size());
        if (!keyed) {
            // Reported as the failed connect once the layers below have closed.
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the session key (" << mKey.size() << " bytes) or iv ("
                                      << mIv.size() << " bytes) is unusable; the connection is refused";
            ForgetKey();
            mConnectFailure = hx::sl_DataContentError;
            t_lower::Close(hx::sl_DataContentError);
            return;
        }
        mChainBlock.assign(mIv.begin(), mIv.begin() + EncryptionHelper::kBlockBytes);
        ForgetKey();
        mReceived.clear();
        mReadPhase = IDLE;
        this->SetState(CONNECTED);
        mUp.mOnConnect(hx::NoError, mUp.mConnectUser);
    }

    void Closed(hx::ErrorID error)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        hx::threading::BasicLock<> write(this->mDataLockRef);
        EndReadRequests(error);
        mReceived.clear();
        while (!mPendingWrites.empty()) {
            Package upper = mPendingWrites.front().upper;
            mPendingWrites.pop_front();
            upper->clear();
            mUp.mOnWriteFinish(error, upper, mUp.mWriteFinishUser);
        }
        this->SetState(CLOSED);
        const hx::ErrorID connectFailure = mConnectFailure;
        mConnectFailure = hx::NoError;
        if (connectFailure != hx::NoError) {
            mUp.mOnConnect(connectFailure, mUp.mConnectUser);
        } else {
            mUp.mOnClose(error, mUp.mCloseUser);
        }
    }

    // Reports come in the order of the writes; a report of a package this
    // layer did not hand down (a handshake write below that finished late)
    // is not one of them.
    void WriteFinished(hx::ErrorID error, Package& written)
    {
        hx::threading::BasicLock<> write(this->mDataLockRef);
        const bool ours = std::any_of(mPendingWrites.begin(), mPendingWrites.end(),
                                      [&](const PendingWrite& entry) { return entry.encrypted == written; });
        if (!ours) {
            return;
        }
        Package upper = mPendingWrites.front().upper;
        mPendingWrites.pop_front();
        upper->clear();
        mUp.mOnWriteFinish(error, upper, mUp.mWriteFinishUser);
    }

    void ReadFinished(hx::ErrorID error, Package& package)
    {
        hx::threading::BasicLock<> read(this->mControlLockRef);
        if (error != hx::NoError) {
            // The frame under way is lost: every request still open ends
            // here, once, and none is left for the close to report again.
            EndReadRequests(error);
            return;
        }
        Pump(package);
    }

    // Under the read lock: every open request is reported, empty, with error.
    void EndReadRequests(hx::ErrorID error)
    {
        mReadPhase = IDLE;
        while (!mReadRequests.empty()) {
            mReadRequests.pop_front();
            Package none(new SerialScatterGather());
            mUp.mOnReadFinish(error, none, mUp.mReadFinishUser);
        }
    }

    // Takes completed reads from below, one after another, for as long as
    // the next one is there at once: a loop, so that many small frames
    // waiting below do not nest calls.
    void Pump(Package package)
    {
        while (package && mReadPhase != IDLE && mReadPhase != BODY_QUEUED) {
            if (mReadPhase == LENGTH_BLOCK) {
                unsigned char block[EncryptionFrame::kEncryptedLengthBlockBytes];
                uint32_t length = 0;
                if (!package->pop_front(block, sizeof block) ||
                    EncryptionFrame::ReadLength(mCipher, block, length) != hx::NoError) {
                    Refuse();
                    return;
                }
                mBodyLength = length;
                mReadPhase = BODY;
                package = ReadBelow(length);
                continue;
            }
            // Decrypted where the bytes from below lie.
            if (package->size() < mBodyLength ||
                EncryptionFrame::ReadBody(mCipher, *package, mBodyLength, mPlain) != hx::NoError) {
                Refuse();
                return;
            }
            package->pop_front(mBodyLength);
            if (!mPlain.empty()) {
                mReceived.push_back(mPlain.data(), static_cast<uint32_t>(mPlain.size()));
            }
            mReadPhase = BODY_QUEUED;
            package = DeliverData();
        }
    }

    // Hands up every request the decrypted bytes cover; when one is still
    // open, asks below for the next length block and returns it if it was
    // there at once.
    Package DeliverData()
    {
        if (mDelivering) {
            return nullptr;
        }
        mDelivering = true;
        while (!mReadRequests.empty() && mReceived.size() >= mReadRequests.front()) {
            const uint32_t count = mReadRequests.front();
            mReadRequests.pop_front();
            Package package(new SerialScatterGather());
            mReceived.pop_front(*package, count);
            mUp.mOnReadFinish(hx::NoError, package, mUp.mReadFinishUser);
        }
        mDelivering = false;
        if (mReadRequests.empty() || mReadPhase != BODY_QUEUED) {
            return nullptr;
        }
        mReadPhase = LENGTH_BLOCK;
        return ReadBelow(EncryptionFrame::kEncryptedLengthBlockBytes);
    }

    Package ReadBelow(uint32_t count)
    {
        Package package(new SerialScatterGather());
        bool done = false;
        if (t_lower::Read(count, *package, &done) != hx::NoError || !done) {
            return nullptr;
        }
        return package;
    }

    // Bytes that are no frame of this session end the connection; nothing
    // of them goes up.
    void Refuse()
    {
        mReadPhase = IDLE;
        Close(hx::sl_DataContentError);
    }

    hx::ErrorID TakeProperties(std::string& properties)
    {
        hx::commandLineInterface parser(0, nullptr, nullptr, true);
        parser.addArgument("netLayerCryptoKey", "Specifies the net layer cryptokey", hx::CL_SINGLE_OCCURRENCE,
                           hx::Secret(hx::cLArgString("")));
        parser.addArgument("netLayerIV", "Specifies the net layer initialisation vector", hx::CL_SINGLE_OCCURRENCE,
                           hx::Secret(hx::cLArgString("")));
        parser.init(properties.c_str());
        for (const auto& [name, field] : {std::pair{"netLayerCryptoKey", &mKey}, std::pair{"netLayerIV", &mIv}}) {
            const auto occurrence = parser.getArgumentList(name);
            const std::string text = occurrence ? occurrence->values[0]->textValue : std::string();
            if (!text.empty() && !HandshakeRecords::FromHex(text, *field)) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "the value of " << name
                                          << " is no hexadecimal text; the stored one stays";
            }
        }
        return mUp.mOnSetProperties ? mUp.mOnSetProperties(properties, mUp.mSetPropertiesUser) : hx::NoError;
    }

    // The key options serve one connect: a later connect that brings none
    // must not run on the last session's key.
    void ForgetKey()
    {
        for (std::vector<unsigned char>* secret : {&mKey, &mIv}) {
            std::fill(secret->begin(), secret->end(), 0);
            secret->clear();
        }
    }

    const void* const mSelf;
    LayerCallBacks mUp;
    EncryptionHelper mCipher;
    std::vector<unsigned char> mKey;  // read lock
    std::vector<unsigned char> mIv;   // read lock
    // The cipher block the next frame's chain starts from (write lock).
    std::vector<unsigned char> mChainBlock;
    int32_t mReadPhase = IDLE;             // read lock
    uint32_t mBodyLength = 0;              // read lock: the encrypted body being read
    std::vector<unsigned char> mPlain;     // read lock: room for its bytes decrypted
    std::vector<unsigned char> mFrame;     // write lock: room for a frame being written
    hx::mem::MemoryAtomList mReceived;     // read lock: decrypted bytes not yet handed up
    std::deque<uint32_t> mReadRequests;    // read lock: counts the layer above asked for
    bool mDelivering = false;              // read lock
    std::deque<PendingWrite> mPendingWrites;  // write lock
    hx::ErrorID mConnectFailure = hx::NoError;
};

}  // namespace sl
