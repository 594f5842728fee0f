#include "remote_control/InputControlRMI.h"

#include <utility>

#include "remote_control/NameTablePointer.h"
#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service::remote_control {

namespace ie = service_layer::InputEvents;

const uint32_t InputControlRMI::cMouseNormalization = 32767;
const std::map<int, std::string>* const InputControlRMI::cMouseShapeNames = &ie::MOUSE_SHAPE_NAME2String;
const std::map<int, std::string>* const InputControlRMI::cModifiers = &ie::MODIFIERS2String;

InputControlRMI::InputControlRMI() : IExternizable(hx::Empty{}) {}

InputControlRMI::InputControlRMI(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name)
    : IExternizable(hx::Empty{})
{
    SetPath(name);
    if (server) {
        server->AssignObject(this);
    }
}

InputControlRMI::~InputControlRMI() = default;

sl::TypeInfo* InputControlRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* InputControlRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "InputControlRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] =
            "InputControl implements for remote-controlling other machines and show the input state of the "
            "remote-controlled\nmachine. The remote-machine has to configure access rights on the "
            "InputControlServer, any peer can \nconnect to this server using an InputControlClient. Here, it can "
            "remote-control the other machine\nand showing the input state of the other machine.";

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_REQUEST, &InputControlRMI::Create, "Create");
        type.AddMethod(MethodInfo::IS_REQUEST, &InputControlRMI::Destroy, "Destroy");
        type.AddMethod(MethodInfo::IS_REQUEST, &InputControlRMI::ControlKeyboardRequest, "ControlKeyboardRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &InputControlRMI::ControlMouseRequest, "ControlMouseRequest");
        type.AddMethod(MethodInfo::IS_EVENT, &InputControlRMI::MouseEvent, "MouseEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &InputControlRMI::KeyboardEvent, "KeyboardEvent");

        type.AddProperty(&InputControlRMI::mMousePos, "mMousePos");
        type.AddProperty(&InputControlRMI::mMouseShape, "mMouseShape");
        type.AddProperty(&InputControlRMI::mModifiers, "mModifiers");
        type.AddPropertyRecord(service_layer::NameTablePointerType(), "cMouseShapeNames",
                               reinterpret_cast<uintptr_t>(&cMouseShapeNames));
        type.AddPropertyRecord(service_layer::NameTablePointerType(), "cModifiers",
                               reinterpret_cast<uintptr_t>(&cModifiers));
        type.AddProperty(&cMouseNormalization, "cMouseNormalization");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* InputControlRMI::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                 uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* object = new InputControlRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

InputControlRMI* InputControlRMI::Create(const std::string&, bool)
{
    return nullptr;
}

void InputControlRMI::Destroy() {}

void InputControlRMI::ControlKeyboardRequest(unsigned long long originator, unsigned int key, bool pressed,
                                             unsigned int character, unsigned int keysym)
{
    RemoteInvoke(sl::AdressLabel(), &InputControlRMI::ControlKeyboardRequest, originator, key, pressed, character,
                 keysym);
}

void InputControlRMI::ControlMouseRequest(unsigned long long originator, ie::MODIFIERS modifiers,
                                          hx::Point position, short wheel)
{
    RemoteInvoke(sl::AdressLabel(), &InputControlRMI::ControlMouseRequest, originator, modifiers, position, wheel);
}

void InputControlRMI::MouseEvent(unsigned long long source, unsigned long long secondId, short shape,
                                 hx::Point position, ie::MODIFIERS modifiers)
{
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        if (position == mMousePos && shape == mMouseShape && modifiers == mModifiers) {
            return;
        }
        mMousePos = position;
        mMouseShape = shape;
        mModifiers = modifiers;
        mLastEventSource = source;
    }
    RemoteInvoke(sl::AdressLabel(), &InputControlRMI::MouseEvent, source, secondId, shape, position, modifiers);
}

void InputControlRMI::KeyboardEvent() {}

}  // namespace service::remote_control
