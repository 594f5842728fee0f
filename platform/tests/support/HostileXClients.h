#pragma once

// X clients that treat a shared display badly, each on a connection of its
// own, as a test starts them beside the process that shares the display:
// clipboard owners that answer late, in a trickle or with too much, and a
// client that holds the server grabbed; and one that paints the screen, as
// a user's programs change it. Each is ended by the test (its destructor);
// every wait of theirs is bounded. Xlib stays in their file
// (HostileXClients.cpp, test code compiled once).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::test {

// The CLIPBOARD's owner, on a thread of its own that starts with it.
class HostileOwner {
public:
    enum class Kind {
        // takes the clipboard every period and answers nothing
        Silent,
        // answers UTF8_STRING in INCR pieces of one byte, a piece a period
        Trickling,
        // lists `targets` targets (UTF8_STRING the last), then answers the text whole
        ManyTargets,
    };
    struct Options {
        Kind kind = Kind::Silent;
        std::chrono::milliseconds period{100};
        std::string text = "hostile";
        size_t targets = 5000;
    };

    // The clipboard is this owner's once the constructor returns.
    HostileOwner(const std::string& display, Options options);
    ~HostileOwner();
    HostileOwner(const HostileOwner&) = delete;
    HostileOwner& operator=(const HostileOwner&) = delete;

    // It could connect to the display.
    bool Started() const;
    // The requests other clients made of it.
    int Requests() const;
    // How often it took the clipboard.
    int Takes() const;
    // It takes the clipboard again (from another thread).
    void TakeAgain();

private:
    struct Client;
    std::unique_ptr<Client> mClient;
};

// A client that holds the server grabbed: no other client's request is
// served meanwhile. Released at the latest by its destructor.
class ServerGrab {
public:
    explicit ServerGrab(const std::string& display);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    // True once the server holds the grab.
    bool Grab();
    void Release();
    // Fills a rectangle of the root window with 0xRRGGBB, as a screen
    // locker draws while it holds the grab; true once the server drew it.
    bool Fill(int x, int y, int width, int height, uint32_t rgb);

private:
    struct Connection;
    std::unique_ptr<Connection> mConnection;
};

// Paints rectangles of the root window, each drawn when Fill returns.
class RootPainter {
public:
    explicit RootPainter(const std::string& display);
    ~RootPainter();
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    bool Fill(int x, int y, int width, int height, uint32_t rgb);

private:
    struct Connection;
    std::unique_ptr<Connection> mConnection;
};

}  // namespace platform::test
