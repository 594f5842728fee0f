#pragma once

#include <memory>
#include <string>

#include "support/HandTicks.h"
#include "support/ReflectedObjects.h"
#include "SmartPtr.h"
#include "support/TestSinks.h"
#include "time/LayerTimer.h"

namespace service_layer::test {

// Two RPC servers of one process joined by connectors, on a layer timer
// stepped by hand: "beta" shares the original of T under "beta/" + name,
// "alpha" is the partner that holds its image.
template <class T>
class SharedObjectPeers : public sl::test::FreshSinkIds {
protected:
    SharedObjectPeers()
    {
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
    }
    ~SharedObjectPeers() override
    {
        (*mBeta)->DisconnectAll(0);
        mImage = nullptr;
        mOriginal = nullptr;
        mAlpha.reset();
        mBeta.reset();
        hx::LayerTimer::ReleaseSingleton();
    }
    // Publishes the prepared original and an image of it.
    void Share(hx::smart_ptr::Ptr<T> original, const std::string& name)
    {
        mOriginal = original;
        mOriginal->SetPath(name);
        mBeta->Publish(mOriginal.get());
        mImage = new T();
        mImage->SetPath("beta/" + name);
        mAlpha->Publish(mImage.get());
    }
    int BetaChannel() const { return (*mBeta)->mSinkId; }
    int AlphaChannel() const { return (*mAlpha)->mSinkId; }

    sl::test::HandTicks mTicks;
    hx::LayerTimer mTimer{16, mTicks};
    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
    hx::smart_ptr::Ptr<T> mOriginal;
    hx::smart_ptr::Ptr<T> mImage;
};

}  // namespace service_layer::test
