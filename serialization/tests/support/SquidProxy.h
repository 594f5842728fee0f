#pragma once

// A squid proxy on loopback for the tunnel tests, started from a
// configuration of the test's own in a temporary folder: no log-on, or
// Basic, Digest or NTLM (squid's test helper that takes any NTLM
// credentials). Rules given go before the log-on's own access lines (method
// ACLs, say); squid logs each request's method, URL, status and the login
// it took ("-" for none) to a file the test reads. Ready() is false where squid cannot run here.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "socket/TcpIpDirectLayer_w_Select.h"
#include "ChildProcess.h"

namespace sl::test {

class SquidProxy {
public:
    enum LogOn { NONE, BASIC, DIGEST, NTLM };
    static constexpr char kUser[] = "alice";
    static constexpr char kPassword[] = "s3cret-proxy";

    explicit SquidProxy(LogOn logOn, const std::string& rules = "")
    {
        const char* const binary = "/usr/sbin/squid";
        char pattern[] = "/tmp/hx-squid-XXXXXX";
        if (::access(binary, X_OK) != 0 || !::mkdtemp(pattern)) {
            return;
        }
        mDir = pattern;
        // squid started by root works as its own user, which must reach
        // these files.
        ::chmod(mDir.c_str(), 0777);
        mPort = TcpIpDirectLayer_w_Select::GetFreePort();
        std::ofstream conf(mDir + "/squid.conf");
        conf << "http_port 127.0.0.1:" << mPort << "\npid_filename " << mDir << "/squid.pid\ncache_log " << mDir
             << "/cache.log\nlogformat hx %rm %ru %>Hs %un\naccess_log stdio:" << mDir
             << "/access.log hx\ncache deny all\ncoredump_dir " << mDir
             << "\nvisible_hostname hxtest\nshutdown_lifetime 0 seconds\n";
        conf << rules;
        const std::string helpers = "/usr/lib/squid/";
        switch (logOn) {
        case NONE:
            conf << "http_access allow all\n";
            break;
        case BASIC:
            Write("basic", std::string(kUser) + ":" + Output("openssl passwd -apr1 " + std::string(kPassword)));
            conf << "auth_param basic program " << helpers << "basic_ncsa_auth " << mDir << "/basic\n";
            break;
        case DIGEST:
            Write("digest", std::string(kUser) + ":" + kPassword + "\n");
            conf << "auth_param digest program " << helpers << "digest_file_auth " << mDir << "/digest\n"
                 << "auth_param digest realm hxtest\n";
            break;
        case NTLM:
            conf << "auth_param ntlm program " << helpers << "ntlm_fake_auth\n";
            break;
        }
        if (logOn != NONE) {
            conf << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
        }
        conf.close();
        std::filesystem::permissions(mDir, std::filesystem::perms::all);
        mPid = SpawnQuiet(binary, "-N", "-f", mDir + "/squid.conf");
        mReady = mPid > 0 && AwaitPort();
    }
    ~SquidProxy()
    {
        // An orderly shut-down takes squid two seconds whatever its
        // shutdown_lifetime; its helpers end with their input, and its
        // files go with the folder.
        EndChild(mPid, SIGKILL);
        if (!mDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mDir, ignored);
        }
    }
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    bool Ready() const { return mReady; }
    uint16_t Port() const { return mPort; }
    // Squid writes a request's line once the request is done.
    std::string AccessLog() const
    {
        return FileText(mDir + "/access.log");
    }

private:
    // Waits, at most 20 s, until squid takes connections.
    bool AwaitPort() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(mPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            if (up) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(mDir + "/" + name) << text;
        ::chmod((mDir + "/" + name).c_str(), 0644);
    }
    static std::string Output(const std::string& command)
    {
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof(buffer), pipe)) {
                text += buffer;
            }
            ::pclose(pipe);
        }
        return text;
    }

    std::string mDir;
    uint16_t mPort = 0;
    pid_t mPid = -1;
    bool mReady = false;
};

}  // namespace sl::test
