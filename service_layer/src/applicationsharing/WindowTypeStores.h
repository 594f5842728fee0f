#pragma once

// The type stores of the window tree: each names the final manager, node,
// bitmap-content and metafile-content classes of one configuration of
// abilities. The lower layers reach the upper ones only through the store:
// remote calls bind to the handlers of the store's classes, and nodes and
// contents are created as the store's classes. Layers always stack client,
// painting, capturing, recording from the bottom; contents have no
// capturing layer. kManagerTypeId is the GetTypeId of the store's manager,
// kBmpContentTypeId that of its bitmap content.

#include <cstdint>

namespace service_layer {

// The layers: RMI and client over the store itself, the others over the
// layer below them.
template <class TS>
class WindowManagerRMI;
template <class TS>
class WindowManagerClient;
template <class Parent>
class WindowManagerPainting;
template <class Parent>
class WindowManagerCapturing;
template <class Parent>
class WindowManagerRecording;

template <class TS>
class WindowNodeRMI;
template <class TS>
class WindowNodeClient;
template <class Parent>
class WindowNodePainting;
template <class Parent>
class WindowNodeCapturing;
template <class Parent>
class WindowNodeRecording;

template <class TS>
class WindowBmpContentRMI;
template <class TS>
class WindowBmpContentClient;
template <class Parent>
class WindowBmpContentPainting;
template <class Parent>
class WindowBmpContentRecording;

template <class TS>
class WindowEmfContentRMI;
template <class TS>
class WindowEmfContentClient;
template <class Parent>
class WindowEmfContentPainting;
template <class Parent>
class WindowEmfContentRecording;

class WindowTypeStore4Client_w_Paint {
    using Self = WindowTypeStore4Client_w_Paint;

public:
    static constexpr uint64_t kManagerTypeId = 1;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 1;
    using ManagerType = WindowManagerPainting<WindowManagerClient<Self>>;
    using NodeType = WindowNodePainting<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentPainting<WindowBmpContentClient<Self>>;
    using EmfContentType = WindowEmfContentPainting<WindowEmfContentClient<Self>>;
};

class WindowTypeStore4Client_w_Capturing {
    using Self = WindowTypeStore4Client_w_Capturing;

public:
    static constexpr uint64_t kManagerTypeId = 2;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 2;
    using ManagerType = WindowManagerCapturing<WindowManagerClient<Self>>;
    using NodeType = WindowNodeCapturing<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentClient<Self>;
    using EmfContentType = WindowEmfContentClient<Self>;
};

class WindowTypeStore4Client_w_Recording {
    using Self = WindowTypeStore4Client_w_Recording;

public:
    static constexpr uint64_t kManagerTypeId = 3;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 3;
    using ManagerType = WindowManagerRecording<WindowManagerClient<Self>>;
    using NodeType = WindowNodeRecording<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentRecording<WindowBmpContentClient<Self>>;
    using EmfContentType = WindowEmfContentRecording<WindowEmfContentClient<Self>>;
};

class WindowTypeStore4Client_w_Paint_Capturing {
    using Self = WindowTypeStore4Client_w_Paint_Capturing;

public:
    static constexpr uint64_t kManagerTypeId = 4;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 4;
    using ManagerType = WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<Self>>>;
    using NodeType = WindowNodeCapturing<WindowNodePainting<WindowNodeClient<Self>>>;
    using BmpContentType = WindowBmpContentPainting<WindowBmpContentClient<Self>>;
    using EmfContentType = WindowEmfContentPainting<WindowEmfContentClient<Self>>;
};

class WindowTypeStore4Client_w_Paint_Recording {
    using Self = WindowTypeStore4Client_w_Paint_Recording;

public:
    static constexpr uint64_t kManagerTypeId = 5;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 5;
    using ManagerType = WindowManagerRecording<WindowManagerPainting<WindowManagerClient<Self>>>;
    using NodeType = WindowNodeRecording<WindowNodePainting<WindowNodeClient<Self>>>;
    using BmpContentType = WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<Self>>>;
    using EmfContentType = WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<Self>>>;
};

// The one configuration the system creates.
class WindowTypeStore4Client_w_Paint_Capturing_Recording {
    using Self = WindowTypeStore4Client_w_Paint_Capturing_Recording;

public:
    static constexpr uint64_t kManagerTypeId = 6;
    static constexpr uint64_t kBmpContentTypeId = 0x100 + 6;
    using ManagerType =
        WindowManagerRecording<WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<Self>>>>;
    using NodeType = WindowNodeRecording<WindowNodeCapturing<WindowNodePainting<WindowNodeClient<Self>>>>;
    using BmpContentType = WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<Self>>>;
    using EmfContentType = WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<Self>>>;
};

}  // namespace service_layer
