#include "applicationsharing/WindowManagerCapturing.h"

#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"

namespace service_layer {

SL_STORE_W_CAPTURING_CLASSES(SL_STORE_INSTANTIATE)
SL_STORE_W_PAINT_CAPTURING_CLASSES(SL_STORE_INSTANTIATE)

WindowManager::Result WindowManager::CreateClient_w_Capturing(hx::configuration::PropertyStoreInterface& store,
                                                              uint32_t rate)
{
    hx::smart_ptr::Ptr<WindowTypeStore4Client_w_Capturing::ManagerType> manager(
        new WindowTypeStore4Client_w_Capturing::ManagerType(store, rate));
    manager->StartWorkThread();
    return Result(manager.get());
}

WindowManager::Result WindowManager::CreateClient_w_Painting_Capturing(
    hx::configuration::PropertyStoreInterface& store, uint32_t rate)
{
    hx::smart_ptr::Ptr<WindowTypeStore4Client_w_Paint_Capturing::ManagerType> manager(
        new WindowTypeStore4Client_w_Paint_Capturing::ManagerType(store, rate));
    manager->StartWorkThread();
    return Result(manager.get());
}

}  // namespace service_layer
