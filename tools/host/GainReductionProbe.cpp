/*
 * Gets a VST3 edit controller for the hosted instance and asks it for the PreSonus gain-reduction
 * interface. A single-object plug-in hands one over straight from its component. Otherwise a
 * second controller is made from the factory of the already loaded module, initialized and
 * connected to the component. A HostSession then drives the instance while tab-separated readings
 * are printed at rest, while compressing and while bypassed, followed by a result line. The
 * controller is disconnected and then terminated only after the readings, and each interface
 * pointer is released when its ComPtr leaves scope.
 */
#include "GainReductionProbe.h"

#include "HostSession.h"

// The SDK headers are included with these warnings silenced so that the tool's own warning
// settings still apply to the code below.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wunused-parameter",
                                     "-Wextra", "-Wdeprecated")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

namespace vesk::host
{
namespace
{

using namespace Steinberg;

/** Releases a COM-style pointer when it goes out of scope. */
template <typename Interface>
struct ComPtr
{
    Interface* ptr = nullptr;
    ComPtr() = default;
    ComPtr (const ComPtr&) = delete;
    ComPtr& operator= (const ComPtr&) = delete;
    // Each pointer filled through out() holds one reference from queryInterface or createInstance.
    // Copying is deleted so that this reference is released once, here.
    ~ComPtr()
    {
        if (ptr != nullptr)
            ptr->release();
    }
    Interface* operator->() const { return ptr; }
    void** out() { return reinterpret_cast<void**> (&ptr); }
};

/** The plug-in's module is already loaded by the host; this only takes another reference to it. */
class LoadedModule
{
public:
    // RTLD_NOLOAD returns a handle only for a library already in the process, so no second copy is
    // loaded. The first .so found under Contents that is loaded wins; if none is, handle stays
    // null and factory() returns nullptr.
    explicit LoadedModule (const juce::File& bundle)
    {
        for (const auto& so : bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so"))
            if ((handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD)) != nullptr)
                break;
    }
    // This drops only the reference taken by the constructor, not the host's.
    ~LoadedModule()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    LoadedModule (const LoadedModule&) = delete;
    LoadedModule& operator= (const LoadedModule&) = delete;

    IPluginFactory* factory() const
    {
        using GetFactory = IPluginFactory* (PLUGIN_API*)();
        if (handle == nullptr)
            return nullptr;
        auto* entry = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        return entry != nullptr ? entry() : nullptr;
    }

private:
    void* handle = nullptr;
};

/** The instance's VST3 component, through JUCE's extension visitor. */
Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    // If the instance is not a VST3 client, the visitor is never called and the component stays
    // null.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.component;
}

double readGainReduction (Presonus::IGainReductionInfo& info)
{
    return info.getGainReductionValueInDb();
}

} // namespace

bool probeGainReduction (juce::AudioPluginInstance& instance, const juce::File& vst3Bundle, std::ostream& out)
{
    auto* component = componentOf (instance);
    if (component == nullptr)
    {
        out << "FAIL\tno VST3 component\n";
        return false;
    }

    // A single-object plug-in answers directly; JUCE's plug-ins use a separate controller class.
    ComPtr<Vst::IEditController> controller;
    bool separateController = false;
    // This query succeeds only when component and controller are one object.
    if (component->queryInterface (Vst::IEditController_iid, controller.out()) != kResultOk || controller.ptr == nullptr)
    {
        // The factory ComPtr is declared after the module, so it is released before the module's
        // dlclose runs at the end of this block.
        const LoadedModule module (vst3Bundle);
        ComPtr<IPluginFactory> factory;
        factory.ptr = module.factory();
        TUID controllerId {};
        if (factory.ptr == nullptr || component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController_iid, controller.out()) != kResultOk
            || controller.ptr == nullptr)
        {
            out << "FAIL\tcannot create the edit controller\n";
            return false;
        }
        // The controller gets no host context.
        controller->initialize (nullptr);
        separateController = true;
    }

    ComPtr<Vst::IConnectionPoint> controllerPoint, componentPoint;
    // Both connection points must exist to connect; otherwise the controller runs unconnected and
    // the later disconnect is skipped.
    if (separateController)
    {
        // The controller finds its processor through the component's connection point.
        if (controller->queryInterface (Vst::IConnectionPoint_iid, controllerPoint.out()) == kResultOk
            && component->queryInterface (Vst::IConnectionPoint_iid, componentPoint.out()) == kResultOk)
            controllerPoint->connect (componentPoint.ptr);
    }

    ComPtr<Presonus::IGainReductionInfo> info;
    const auto found = controller->queryInterface (Presonus::IGainReductionInfo_iid, info.out()) == kResultOk
                       && info.ptr != nullptr;
    out << "gr\tinterface\t" << (found ? "yes" : "no") << '\n';

    bool ok = found;
    if (found)
    {
        // The session prepares the instance here and releases its resources when this block ends,
        // before disconnect and terminate.
        HostSession session (instance);
        // Pumping the message loop for 200 ms lets asynchronous updates reach the controller
        // before the resting value is read.
        session.run (200);
        out << "gr\trest\t" << readGainReduction (*info.ptr) << '\n';

        // -12 dBFS sine against a -30 dB threshold: the compressor works hard.
        ok = session.set ("Threshold", 0.25f);
        session.run (100);
        session.process (0.5);
        out << "gr\tcompressing\t" << readGainReduction (*info.ptr) << '\n';

        // Combining with ok makes a missing Threshold or Bypass parameter report FAIL.
        ok = session.set ("Bypass", 1.0f) && ok;
        session.run (100);
        session.process (0.2);
        out << "gr\tbypassed\t" << readGainReduction (*info.ptr) << '\n';
    }

    // Disconnect comes before terminate so that the component is not left connected to a
    // terminated controller.
    if (controllerPoint.ptr != nullptr && componentPoint.ptr != nullptr)
        controllerPoint->disconnect (componentPoint.ptr);
    if (separateController)
        controller->terminate();

    out << (ok ? "result\tok\n" : "result\tFAIL\n");
    return ok;
}

} // namespace vesk::host
