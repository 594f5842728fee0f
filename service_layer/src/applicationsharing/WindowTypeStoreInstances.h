#pragma once

// The layered classes of the library's own type stores are compiled once,
// in the library (WindowManagerPainting.cpp, WindowManagerCapturing.cpp,
// WindowManagerRecording.cpp, each beside the factory of its managers),
// instead of in every file that uses a store: unoptimised, each such file
// would emit its own copy of every layer it reaches. A file that uses a
// store's classes includes this header.

#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRMI.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRMI.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRMI.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRMI.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStores.h"

// Every layer of the four classes of store S, lowest first.
#define SL_STORE_BASE_CLASSES(X, S) \
    X(WindowManagerRMI<S>) \
    X(WindowManagerClient<S>) \
    X(WindowNodeRMI<S>) \
    X(WindowNodeClient<S>) \
    X(WindowBmpContentRMI<S>) \
    X(WindowBmpContentClient<S>) \
    X(WindowEmfContentRMI<S>) \
    X(WindowEmfContentClient<S>)

#define SL_STORE_W_PAINT_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Paint) \
    X(WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint>>) \
    X(WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint>>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint>>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint>>)

#define SL_STORE_W_CAPTURING_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Capturing) \
    X(WindowManagerCapturing<WindowManagerClient<WindowTypeStore4Client_w_Capturing>>) \
    X(WindowNodeCapturing<WindowNodeClient<WindowTypeStore4Client_w_Capturing>>)

#define SL_STORE_W_RECORDING_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Recording) \
    X(WindowManagerRecording<WindowManagerClient<WindowTypeStore4Client_w_Recording>>) \
    X(WindowNodeRecording<WindowNodeClient<WindowTypeStore4Client_w_Recording>>) \
    X(WindowBmpContentRecording<WindowBmpContentClient<WindowTypeStore4Client_w_Recording>>) \
    X(WindowEmfContentRecording<WindowEmfContentClient<WindowTypeStore4Client_w_Recording>>)

#define SL_STORE_W_PAINT_CAPTURING_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Paint_Capturing) \
    X(WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing>>) \
    X(WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing>>>) \
    X(WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing>>) \
    X(WindowNodeCapturing<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing>>>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Capturing>>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Capturing>>)

#define SL_STORE_W_PAINT_RECORDING_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Paint_Recording) \
    X(WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Recording>>) \
    X(WindowManagerRecording<WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Recording>>>) \
    X(WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Recording>>) \
    X(WindowNodeRecording<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Recording>>>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Recording>>) \
    X(WindowBmpContentRecording< \
      WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Recording>>>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Recording>>) \
    X(WindowEmfContentRecording< \
      WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Recording>>>)

#define SL_STORE_W_PAINT_CAPTURING_RECORDING_CLASSES(X) \
    SL_STORE_BASE_CLASSES(X, WindowTypeStore4Client_w_Paint_Capturing_Recording) \
    X(WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>) \
    X(WindowManagerCapturing< \
      WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>) \
    X(WindowManagerRecording<WindowManagerCapturing< \
      WindowManagerPainting<WindowManagerClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>>) \
    X(WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>) \
    X(WindowNodeCapturing<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>) \
    X(WindowNodeRecording< \
      WindowNodeCapturing<WindowNodePainting<WindowNodeClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>) \
    X(WindowBmpContentRecording< \
      WindowBmpContentPainting<WindowBmpContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>) \
    X(WindowEmfContentRecording< \
      WindowEmfContentPainting<WindowEmfContentClient<WindowTypeStore4Client_w_Paint_Capturing_Recording>>>)

#define SL_STORE_EXTERN(...) extern template class __VA_ARGS__;
#define SL_STORE_INSTANTIATE(...) template class __VA_ARGS__;

namespace service_layer {
SL_STORE_W_PAINT_CLASSES(SL_STORE_EXTERN)
SL_STORE_W_CAPTURING_CLASSES(SL_STORE_EXTERN)
SL_STORE_W_RECORDING_CLASSES(SL_STORE_EXTERN)
SL_STORE_W_PAINT_CAPTURING_CLASSES(SL_STORE_EXTERN)
SL_STORE_W_PAINT_RECORDING_CLASSES(SL_STORE_EXTERN)
SL_STORE_W_PAINT_CAPTURING_RECORDING_CLASSES(SL_STORE_EXTERN)
}  // namespace service_layer
