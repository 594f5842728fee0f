#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"

namespace service_layer {

SL_STORE_W_PAINT_CLASSES(SL_STORE_INSTANTIATE)

WindowManager::Result WindowManager::CreateClient_w_Painting(hx::configuration::PropertyStoreInterface& store,
                                                             uint32_t rate)
{
    return Result(new WindowTypeStore4Client_w_Paint::ManagerType(store, rate));
}

}  // namespace service_layer
