#pragma once

// What the file-object tests share: a temporary shared directory beside a
// directory that must stay untouched, a file system that makes one file
// object per path, the two workers drained, and snapshots of a tree taken
// by Python.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "support/MessageTestSupport.h"
#include "PathFileSystem.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/FileWorkerThreads.h"
#include "filesystem/IconRMI.h"
#include "filesystem/SharedFileDirectory.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "io/Icon.h"
#include "threading/AutoEvent.h"
#include "threading/Wait.h"

namespace file_object_test {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;

// Runs everything queued so far on thread; false when the bound passed.
inline bool DrainThread(hx::threading::ThreadObj* thread)
{
    Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    done->IncrementTicks(1);
    thread->ScheduleOperation(hx::test::Op([] {}), done);
    return hx::threading::WaitForObject(done, hx::test::kBoundMs) == hx::threading::EVENT_OBJECT;
}

// The file worker, then the icon work it queued, then what that led to.
inline bool DrainWorkers()
{
    using service::filesystem::FaceFileWorkerThread;
    using service::filesystem::FaceIconWorkerThread;
    return DrainThread(FaceFileWorkerThread::GetDynamicSingletonPtr()) &&
           DrainThread(FaceIconWorkerThread::GetDynamicSingletonPtr()) &&
           DrainThread(FaceFileWorkerThread::GetDynamicSingletonPtr());
}

// Runs fn on the file worker and waits for it.
inline bool OnFileWorker(const std::function<void()>& fn)
{
    Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    done->IncrementTicks(1);
    service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr()->ScheduleOperation(hx::test::Op(fn), done);
    return hx::threading::WaitForObject(done, hx::test::kBoundMs) == hx::threading::EVENT_OBJECT;
}

// The test file system; Clear lets the workers run dry first.
class TestFileSystem : public PathFileSystem {
public:
    void Clear()
    {
        EXPECT_TRUE(DrainWorkers());
        Forget();
    }
};

// Every entry below root, not following links: name, mode, size, time of
// change and the SHA-256 of a regular file, as Python's os.walk and
// os.lstat see them. Empty when Python cannot run.
inline std::string Snapshot(const std::string& root)
{
    static const char kScript[] =
        "import hashlib, os, stat, sys\n"
        "root = sys.argv[1]\n"
        "for d, dirs, files in os.walk(root):\n"
        "    dirs.sort()\n"
        "    for n in sorted(dirs + files):\n"
        "        p = os.path.join(d, n)\n"
        "        s = os.lstat(p)\n"
        "        h = hashlib.sha256(open(p, 'rb').read()).hexdigest() if stat.S_ISREG(s.st_mode) else ''\n"
        "        print(os.path.relpath(p, root), oct(s.st_mode), s.st_size, s.st_mtime_ns, h)\n";
    const auto out = hx::test::RunCommand("python3 -c " + hx::test::ShellQuote(kScript) + " " +
                                          hx::test::ShellQuote(root));
    return out.value_or(std::string());
}

// A shared directory "share" and a directory "outside" beside it, each in
// a temporary directory; a user directory of its own for the trash.
class SharedTree {
public:
    SharedTree()
        : mShare(Real(mRoot.File("share"))), mOutside(Real(mRoot.File("outside"))),
          mHome(Real(mRoot.File("home")) + "/"), mSavedUserDirectory(hx::io::Path::mUserDirectory)
    {
        hx::test::WriteFile(mOutside + "/secret.txt", "outside data\n");
        std::filesystem::create_directory(mOutside + "/dir");
        hx::test::WriteFile(mOutside + "/dir/inner.txt", "inner\n");
        hx::io::Path::mUserDirectory = mHome;
        EXPECT_EQ(service::filesystem::SharedFileDirectory::Set(mShare), hx::NoError);
    }
    ~SharedTree()
    {
        DrainWorkers();
        service::filesystem::SharedFileDirectory::Clear();
        hx::io::Path::mUserDirectory = mSavedUserDirectory;
    }
    SharedTree(const SharedTree&) = delete;
    SharedTree& operator=(const SharedTree&) = delete;

    std::string Share(const std::string& name) const { return mShare + "/" + name; }
    std::string Outside(const std::string& name) const { return mOutside + "/" + name; }

    hx::test::TempDir mRoot;
    const std::string mShare;
    const std::string mOutside;
    const std::string mHome;

private:
    // A new directory under its resolved name.
    static std::string Real(const std::string& path)
    {
        std::filesystem::create_directory(path);
        return std::filesystem::canonical(path).string();
    }

    std::string mSavedUserDirectory;
};

// A shared tree, file objects published at the server of node "node/",
// and for each its proxy at a peer's server "peer/": the proxy's calls
// travel as XML call messages to the server, the answers back to the
// proxy, and every text is kept for xmllint.
class FileObjectPeers : public SharedTree {
public:
    FileObjectPeers() : mServer("node/"), mPeerServer("peer/")
    {
        mServer->ConnectSink(0, mSink);
        mPeerServer->ConnectSink(0, mPeerWire);
        for (sl::test::TestServer* server : {&mServer, &mPeerServer}) {
            (*server)->GetTypeRepository()->AddType(FileRMI::GetStaticTypeInfo());
            (*server)->GetTypeRepository()->AddType(IconRMI::GetStaticTypeInfo());
        }
    }
    ~FileObjectPeers()
    {
        EXPECT_TRUE(DrainWorkers());
        for (const auto& [name, proxy] : mProxies) {
            mPeerServer->RemoveObject(proxy.get());
        }
        for (const Ptr<FileRMI>& file : mOriginals) {
            mServer->RemoveObject(file.get());
        }
        mServer->DisconnectAll(0);
        mPeerServer->DisconnectAll(0);
        mFileSystem.Clear();
        EXPECT_TRUE(mTexts.empty() || sl::test::XmlLintAccepts(mTexts));
    }
    FileObjectPeers(const FileObjectPeers&) = delete;
    FileObjectPeers& operator=(const FileObjectPeers&) = delete;

    // The file system's object of path, published under name with the
    // peer as its subscriber, and its proxy; refreshed once unless told
    // not to, with the answers of that dropped.
    Ptr<FileRMI> Publish(const std::string& path, const std::string& name, bool refresh = true)
    {
        return PublishObject(mFileSystem.GetFileObject(path), name, refresh);
    }
    Ptr<FileRMI> PublishObject(const Ptr<FileRMI>& file, const std::string& name, bool refresh = true)
    {
        file->sl::IExternizable::SetPath(name);
        mServer.Publish(file.get());
        mOriginals.push_back(file);
        sl::test::AddSubscriber(*file, mSink.mSinkId);
        Ptr<FileRMI> proxy(new FileRMI());
        proxy->sl::IExternizable::SetPath(name);
        mPeerServer.Publish(proxy.get());
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(proxy.get());
            proxy->mBoundChannel = mPeerWire.mSinkId;
            proxy->mSubscribtionState = sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN;
        }
        mProxies[name] = proxy;
        if (refresh) {
            file->update();
            EXPECT_TRUE(DrainWorkers());
            Answers();
        }
        return file;
    }
    FileRMI& Proxy(const std::string& name) { return *mProxies.at(name); }

    // The proxy's call of method, handled by the server and its workers.
    template <class PMF, class... Args>
    void Call(const std::string& name, PMF method, const Args&... args)
    {
        sl::AdressLabel label;
        mProxies.at(name)->RemoteInvoke(label, method, args...);
        for (sl::SinkConnector::Package written : mPeerWire.Packages()) {
            mTexts.push_back(sl::test::PacketText(*written));
            written->mSenderId = mSink.mSinkId;
            mServer->WriteEvent(written);
        }
        mPeerWire.Clear();
        EXPECT_TRUE(DrainWorkers());
    }
    // What the server sent the peer since the last look, handed on to the
    // peer's server.
    std::vector<sl::test::SentCall> Answers()
    {
        std::vector<sl::test::SentCall> calls = sl::test::CallsTo(mSink, &mTexts);
        // Whole packages: icons travel in the binary part.
        for (sl::SinkConnector::Package written : mSink.Packages()) {
            written->mSenderId = mPeerWire.mSinkId;
            mPeerServer->WriteEvent(written);
        }
        mSink.Clear();
        mPeerWire.Clear();
        return calls;
    }
    static std::vector<std::string> Methods(const std::vector<sl::test::SentCall>& calls)
    {
        std::vector<std::string> names;
        for (const sl::test::SentCall& call : calls) {
            names.push_back(call.mMethod);
        }
        return names;
    }
    // The values of an "ioError" answer for id.
    static std::vector<std::string> IoError(const std::string& name, hx::ErrorID id)
    {
        return {"ioError", "false", "false", name, std::to_string(static_cast<int>(id))};
    }

    TestFileSystem mFileSystem;
    sl::test::TestServer mServer;
    sl::test::TestServer mPeerServer;
    sl::test::RecordingSink mSink;
    sl::test::RecordingSink mPeerWire;
    std::vector<Ptr<FileRMI>> mOriginals;
    std::map<std::string, Ptr<FileRMI>> mProxies;
    std::vector<std::string> mTexts;
};

}  // namespace file_object_test
