/*
 * Hosts a VST3 plug-in directly through its interfaces, without JUCE's hosting, and imitates two
 * kinds of host that differ in how they pass on parameter values. load starts and connects the
 * component and the controller and prepares the processor. Edits from either side then update the
 * host's view and a store of pending values, which the next process or flush delivers. A restore
 * ends by reading the values back from the controller. Calls by the plug-in that break the edit
 * protocol are recorded, and a window can be opened whose run loop the caller has to drive.
 */
#include "RawHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::host
{
namespace
{
using namespace Steinberg;

/** A COM object of the host's that lives as long as the host: no counting. */
#define TAVREL_HOST_OWNED_FUNKNOWN                                                                        \
    uint32 PLUGIN_API addRef() override { return 1; }                                                     \
    uint32 PLUGIN_API release() override { return 1; }

bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

/** One parameter's points for one block. */
struct ValueQueue final : Vst::IParamValueQueue
{
    Vst::ParamID id = 0;
    // Pairs of sample offset and normalised value, in the order they were added; nothing sorts
    // them.
    std::vector<std::pair<int32, Vst::ParamValue>> points;

    // The pointer goes out without a count being raised, since the host owns the object. An
    // unknown interface id gives null and kNoInterface.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IParamValueQueue::iid) || sameIid (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    TAVREL_HOST_OWNED_FUNKNOWN
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // An index out of range leaves offset and value untouched.
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        // The size before the insertion is the new point's index: 0 for the first, 1 for the
        // second.
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultTrue;
    }
};

/** The parameter changes of one block, in either direction. */
struct Changes final : Vst::IParameterChanges
{
    // Queues are held by pointer so that the addresses given to the plug-in stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<ValueQueue>> queues;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IParameterChanges::iid) || sameIid (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    TAVREL_HOST_OWNED_FUNKNOWN
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // There is one queue per parameter: adding ids A, B and A again gives the indices 0, 1 and
        // 0, and the third call returns A's first queue.
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        auto q = std::make_unique<ValueQueue>();
        q->id = id;
        index = (int32) queues.size();
        queues.push_back (std::move (q));
        return queues.back().get();
    }
};

/** The host's run loop on Linux, which a plug-in's window joins: its file descriptors and timers are
    served by whoever calls runOnce (the host's thread), which then is the plug-in's message thread too. */
struct RunLoop final : Linux::IRunLoop
{
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };
    // One handler may appear several times, once for each descriptor it registered.
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Linux::IRunLoop::iid) || sameIid (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    TAVREL_HOST_OWNED_FUNKNOWN
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.emplace_back (handler, fd);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Removes all of the handler's descriptors, not just one.
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        // At least 1 ms, since an interval of 0 would make the timer due again at every pass. The
        // first call comes one interval from now.
        const auto interval = std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, ms));
        timers.push_back ({ handler, interval, std::chrono::steady_clock::now() + interval });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; }),
                      timers.end());
        return kResultOk;
    }

    /** Serves every descriptor that is ready and every timer that is due, once. */
    void runOnce()
    {
        // Rebuilt at every pass, so handlers registered or removed since the last one are taken
        // into account.
        std::vector<pollfd> fds;
        for (const auto& h : handlers)
            fds.push_back ({ h.second, POLLIN, 0 });
        // A timeout of 0 makes poll return at once, so runOnce never sleeps waiting for input. The
        // ready descriptors are served over a copy of the list, because a handler may register or
        // unregister while it is being called.
        if (! fds.empty() && ::poll (fds.data(), (nfds_t) fds.size(), 0) > 0)
            for (const auto& f : fds)
                if ((f.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    for (const auto& h : std::vector<std::pair<Linux::IEventHandler*, int>> (handlers))
                        if (h.second == f.fd)
                            h.first->onFDIsSet (f.fd);
        const auto now = std::chrono::steady_clock::now();
        // Also a copy, for the same reason: onTimer may change the timers.
        for (const auto& t : std::vector<Timer> (timers))
            if (t.due <= now)
            {
                // The live entry is moved on before the callback, so a nested runOnce doesn't find
                // the same timer still due. It counts from now, not from the missed time: a 10 ms
                // timer due at 100 and served at 135 is next due at 145, without catching up.
                for (auto& kept : timers)
                    if (kept.handler == t.handler)
                        kept.due = now + kept.interval;
                t.handler->onTimer();
            }
    }
};

// Returns the number as decimal text; load converts it back to a numeric id.
juce::String stringIdHash (const juce::String& stringId)
{
    // The framework's wrapper hashes the string id and clears the sign bit.
    return juce::String ((juce::uint32) stringId.hashCode() & 0x7fffffffu);
}
} // namespace

//==============================================================================
struct RawHost::Impl final : Vst::IComponentHandler, IPlugFrame
{
    Kind kind = Kind::keepsLastValue;
    void* module = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::HostApplication hostApplication;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    int maximumBlock = 0;
    double sampleRate = 0.0;
    bool offline = false;

    // Filled by load and only read afterwards, which is why the lookups take no lock.
    std::map<juce::String, Vst::ParamID> idsByString; // the plug-in's string id -> its VST3 id

    // Guards view, queued, kept, openEdits and breachesSeen. It isn't recursive, so a method that
    // holds it must not call breach or another method that takes it.
    mutable std::mutex lock;
    std::map<Vst::ParamID, float> view;                              // what the host shows and automates
    // Only one of queued and kept is ever filled, depending on kind.
    std::vector<std::pair<Vst::ParamID, float>> queued;              // first kind: every value, in order
    std::map<Vst::ParamID, float> kept;                              // second kind: the last value per parameter
    // The last figure the host was told: set at the end of load and again when the plug-in
    // announces a change.
    std::atomic<int> latency { 0 };
    std::atomic<int> edits { 0 };
    // Lets one process call run at a time. It is taken before lock, which is not held while the
    // plug-in processes.
    std::mutex processLock;
    // Points to the callback member of the owning RawHost. It is still null during load, so edits
    // made by the plug-in while starting are not reported.
    std::function<void (const juce::String&, float)>* onEdit = nullptr;

    // What the host checks of the plug-in's calls to it.
    std::map<Vst::ParamID, int> openEdits;                      // beginEdit without its endEdit yet
    juce::StringArray breachesSeen;
    std::atomic<std::thread::id> processingThread { std::thread::id() }; // inside a process call
    void breach (const juce::String& what)
    {
        const std::lock_guard<std::mutex> sl (lock);
        breachesSeen.add (what);
    }
    /** A call of the plug-in's to the host: never from inside one of the host's process calls. */
    void checkOutsideProcess (const char* call, Vst::ParamID id)
    {
        // Compares threads, not just whether a process call is running: a call from another thread
        // at the same moment is no breach.
        if (processingThread.load() == std::this_thread::get_id())
            breach (juce::String (call) + " " + stringIdOf (id) + " from inside the host's process call");
    }

    // The window.
    RunLoop runLoop;
    IPlugView* view_ = nullptr;
    ::Display* display = nullptr;
    ::Window window = 0;
    juce::Rectangle<int> area;

    // Also cleans up after a load that failed halfway, hence the null checks. The order runs
    // backwards from the start: window, processing, connection, controller, component and finally
    // the factory that made them.
    ~Impl()
    {
        closeWindow();
        if (processor != nullptr)
        {
            // The component needs no check of its own here, because the processor was queried from
            // it.
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // Disconnected while both sides still exist and before either is terminated.
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (controller != nullptr)
        {
            // Taken away first, so the controller has no handler to call while it terminates.
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        // The module stays loaded: the plug-in's framework keeps threads of its own for the process.
    }

    Vst::ParamID idOf (const juce::String& stringId) const
    {
        const auto it = idsByString.find (stringId);
        // Asking for an id the plug-in doesn't have is a mistake in the caller: debug builds stop
        // here, others go on with 0.
        jassert (it != idsByString.end());
        return it != idsByString.end() ? it->second : 0;
    }

    // Searches the map by value. An id outside the known string ids gives an empty string, so a
    // breach text then lacks the name.
    juce::String stringIdOf (Vst::ParamID id) const
    {
        for (const auto& [s, i] : idsByString)
            if (i == id)
                return s;
        return {};
    }

    /** The host reads every value back from the controller, after a restore or when told they changed. */
    void readBackFromController()
    {
        // Refreshes the ids already in view. For the kind that keeps last values, a pending 0.3
        // becomes 0.7 if the controller now says 0.7, and the next block delivers 0.7. Values
        // queued by the other kind stay as they are.
        const std::lock_guard<std::mutex> sl (lock);
        for (auto& [id, value] : view)
            value = (float) controller->getParamNormalized (id);
        // The framework's hosting overwrites the values it keeps for the plug-in, without marking them.
        if (kind == Kind::keepsLastValue)
            for (auto& [id, value] : kept)
                value = view[id];
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Both base interfaces derive from FUnknown, so each answer needs a cast to the base that
        // was asked for; the two have different addresses within the object.
        if (sameIid (iid, Vst::IComponentHandler::iid) || sameIid (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        if (sameIid (iid, IPlugFrame::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        // A plug-in's window asks its frame for the run loop, which is an object of its own here.
        if (sameIid (iid, Linux::IRunLoop::iid))
            return runLoop.queryInterface (iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    TAVREL_HOST_OWNED_FUNKNOWN

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        checkOutsideProcess ("beginEdit", id);
        const std::lock_guard<std::mutex> sl (lock);
        // A count, not a flag, so nested edits of one parameter need as many endEdit calls.
        ++openEdits[id];
        return kResultOk;
    }

    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        checkOutsideProcess ("endEdit", id);
        bool open;
        {
            // This scope ends before breach is called, which takes the lock itself.
            const std::lock_guard<std::mutex> sl (lock);
            open = openEdits[id] > 0;
            // An endEdit too many leaves the count at 0, so the next beginEdit still opens an edit
            // properly.
            if (open)
                --openEdits[id];
        }
        if (! open)
            breach ("endEdit " + stringIdOf (id) + " without its beginEdit");
        return kResultOk;
    }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        checkOutsideProcess ("performEdit", id);
        {
            bool open;
            {
                const std::lock_guard<std::mutex> sl (lock);
                open = openEdits[id] > 0;
            }
            // The breach is only noted; the edit is still taken below, as a value outside a
            // bracket reaches the host all the same.
            if (! open)
                breach ("performEdit " + stringIdOf (id) + " outside a beginEdit/endEdit bracket");
        }
        // Called without the lock, on the plug-in's calling thread, so the callback may use
        // hostValue or setFromHost. The view isn't updated yet: hostValue still gives the previous
        // value there.
        if (onEdit != nullptr && *onEdit)
            (*onEdit) (stringIdOf (id), (float) value);
        {
            const std::lock_guard<std::mutex> sl (lock);
            view[id] = (float) value;
            // After edits to 0.2 and then 0.5 the first kind has both to deliver, the second only
            // 0.5.
            if (kind == Kind::queuesEveryValue)
                queued.emplace_back (id, (float) value);
            else
                kept[id] = (float) value;
        }
        ++edits;
        return kResultOk;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        // The call concerns no parameter; the 0 only fills the argument.
        checkOutsideProcess ("restartComponent", 0);
        // The flags are bits and may come together, so each is tested separately.
        if ((flags & Vst::kLatencyChanged) != 0)
            latency = (int) processor->getLatencySamples();
        if ((flags & Vst::kParamValuesChanged) != 0)
            readBackFromController();
        return kResultOk;
    }

    tresult PLUGIN_API resizeView (IPlugView* v, ViewRect* r) override
    {
        if (display != nullptr && window != 0 && r != nullptr)
        {
            XResizeWindow (display, window, (unsigned) r->getWidth(), (unsigned) r->getHeight());
            // Nothing else sends requests on this connection regularly, so the resize is pushed
            // out before the view is told of its new size.
            XFlush (display);
            area.setSize (r->getWidth(), r->getHeight());
        }
        // The view has to hear its new size from the host even though it asked for it; this
        // happens also when the host has no window.
        return v != nullptr && r != nullptr ? v->onSize (r) : kInvalidArgument;
    }

    void call (int numSamples, Vst::AudioBusBuffers* inputs, Vst::AudioBusBuffers* outputs);

    void closeWindow()
    {
        if (view_ != nullptr)
        {
            // The view leaves the window before the window is destroyed, and it gives up its frame
            // only after removal. Each pointer is cleared, so closing twice does no harm.
            view_->removed();
            view_->setFrame (nullptr);
            view_->release();
            view_ = nullptr;
        }
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
            display = nullptr;
            window = 0;
        }
    }
};

#undef TAVREL_HOST_OWNED_FUNKNOWN

RawHost::RawHost (std::unique_ptr<Impl> i) : impl (std::move (i))
{
    // The pointer leads into this object, so a callback assigned later is seen without being
    // passed on.
    impl->onEdit = &onEditFromPlugin;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
RawHost::~RawHost() = default;

RawHost::Kind RawHost::getKind() const noexcept { return impl->kind; }

// Each failure sets error and returns null; the Impl going out of scope releases whatever had been
// obtained by then.
std::unique_ptr<RawHost> RawHost::load (const juce::File& bundle, Kind kind, double sampleRate, int blockSize,
                                        juce::String& error, bool offline)
{
    // A bundle Name.vst3 is expected to hold its binary at Contents/x86_64-linux/Name.so.
    const auto binary = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    auto impl = std::make_unique<Impl>();
    impl->kind = kind;
    impl->offline = offline;
    impl->maximumBlock = blockSize;
    impl->sampleRate = sampleRate;
    // RTLD_NOW resolves all functions at once, so a missing symbol fails here and not in the
    // middle of a call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded
    // later.
    impl->module = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (impl->module == nullptr)
    {
        error = "cannot load " + binary.getFullPathName() + ": " + juce::String (dlerror());
        return nullptr;
    }
    // The module's own start-up must run before the factory is asked for. A module that doesn't
    // export it is still accepted.
    if (auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (impl->module, "ModuleEntry")); entry != nullptr)
        entry (impl->module);
    auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (impl->module, "GetPluginFactory"));
    if (getFactory == nullptr || (impl->factory = getFactory()) == nullptr)
    {
        error = "no plug-in factory";
        return nullptr;
    }

    TUID componentClass {};
    bool found = false;
    for (int32 i = 0; i < impl->factory->countClasses() && ! found; ++i)
    {
        PClassInfo info;
        // Takes the first class in the audio effect category and passes over others, such as the
        // controller's.
        if (impl->factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentClass, info.cid, sizeof (TUID));
            found = true;
        }
    }
    // The conditions are tested from left to right, so initialize is reached only with an instance
    // in hand.
    if (! found || impl->factory->createInstance (componentClass, Vst::IComponent::iid, reinterpret_cast<void**> (&impl->component)) != kResultOk
        || impl->component->initialize (&impl->hostApplication) != kResultOk)
    {
        error = "the audio component did not start";
        return nullptr;
    }
    TUID controllerClass {};
    // The controller is a separate object, created from the class id that the component names.
    if (impl->component->getControllerClassId (controllerClass) != kResultOk
        || impl->factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&impl->controller)) != kResultOk
        || impl->controller->initialize (&impl->hostApplication) != kResultOk)
    {
        error = "the edit controller did not start";
        return nullptr;
    }
    // Set before the two sides are connected and given state, so calls the plug-in makes to the
    // host from then on have a receiver.
    impl->controller->setComponentHandler (impl.get());
    // The connection is made in both directions so either side can send messages. A plug-in
    // without connection points is loaded all the same.
    if (impl->component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&impl->componentPoint)) == kResultOk
        && impl->controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&impl->controllerPoint)) == kResultOk)
    {
        impl->componentPoint->connect (impl->controllerPoint);
        impl->controllerPoint->connect (impl->componentPoint);
    }
    if (impl->component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&impl->processor)) != kResultOk)
    {
        error = "no audio processor";
        return nullptr;
    }

    // The controller starts from the component's state, as every host does.
    {
        MemoryStream stream;
        if (impl->component->getState (&stream) == kResultOk)
        {
            // Writing leaves the position at the end; without the rewind the controller would read
            // nothing.
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            impl->controller->setComponentState (&stream);
        }
    }
    for (int32 i = 0; i < impl->controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (impl->controller->getParameterInfo (i, info) != kResultOk)
            continue;
        // This fills the set of ids that later read-backs refresh, with the controller's starting
        // values.
        impl->view[info.id] = (float) impl->controller->getParamNormalized (info.id);
    }
    // The plug-in's string ids, by the wrapper's rule; those that are not among its parameters are left out.
    for (const auto* id : { "vekLimiterBypass", "vekLimiterThreshold", "vekLimiterInputGain", "vekOutputLimiterThreshold",
                            "vekLimiterRelease", "vekLimiterOverloadProtection", "hrtfIntensity", "minimumPhase",
                            "presetAmount", "presetBypass", "presetType", "zantomiOn", "masterGain", "masterGainBypass",
                            "headphoneModel", "hrtfBankSlot", "ambience", "ambienceBypass", "room", "lrBalance",
                            "lrBalanceBypass", "bounceBypass" })
    {
        const auto vstId = (Vst::ParamID) stringIdHash (id).getLargeIntValue();
        if (impl->view.count (vstId) != 0)
            impl->idsByString[id] = vstId;
    }

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    impl->processor->setBusArrangements (&stereo, 1, &stereo, 1);
    // The buses are switched on while the component is still inactive.
    impl->component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    impl->component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    // blockSize is the largest block the plug-in must expect. VST3 wants this set-up done before
    // setActive.
    Vst::ProcessSetup setup { offline ? Vst::kOffline : Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    if (impl->processor->setupProcessing (setup) != kResultOk || impl->component->setActive (true) != kResultOk)
    {
        error = "the plug-in refused to be prepared";
        return nullptr;
    }
    impl->processor->setProcessing (true);
    // The first known latency; from here on it changes only through restartComponent.
    impl->latency = (int) impl->processor->getLatencySamples();
    return std::unique_ptr<RawHost> (new RawHost (std::move (impl)));
}

// Answers from the host's own record without asking the plug-in.
float RawHost::hostValue (const juce::String& stringId) const
{
    const std::lock_guard<std::mutex> sl (impl->lock);
    return impl->view[impl->idOf (stringId)];
}

void RawHost::setFromHost (const juce::String& stringId, float normalised, From from)
{
    const auto id = impl->idOf (stringId);
    // Only a move of the host's control is shown to the controller here; with any other origin
    // just the processor will get the value, in the next block. The call is made before the lock
    // is taken, because the controller may call back into the host.
    if (from == From::control)
        impl->controller->setParamNormalized (id, normalised);
    const std::lock_guard<std::mutex> sl (impl->lock);
    impl->view[id] = normalised;
    if (impl->kind == Kind::queuesEveryValue)
        impl->queued.emplace_back (id, normalised);
    else
        impl->kept[id] = normalised;
}

void RawHost::process (juce::AudioBuffer<float>& audio)
{
    Vst::AudioBusBuffers inputs, outputs;
    inputs.numChannels = outputs.numChannels = 2;
    // Input and output share the same channel pointers, so the plug-in works in place. The buffer
    // needs two channels and no more samples than the block size given to load.
    inputs.channelBuffers32 = outputs.channelBuffers32 = const_cast<float**> (audio.getArrayOfWritePointers());
    impl->call (audio.getNumSamples(), &inputs, &outputs);
}

void RawHost::flush()
{
    // A call with no samples and no buses delivers the pending parameter values without any audio.
    impl->call (0, nullptr, nullptr);
}

void RawHost::Impl::call (int numSamples, Vst::AudioBusBuffers* inputs, Vst::AudioBusBuffers* outputs)
{
    auto* impl = this;
    const std::lock_guard<std::mutex> one (impl->processLock);
    // Both live on this stack frame, so the plug-in may use them only during the call.
    Changes in, out;
    {
        // The pending values are moved out under the lock, which is released before processing, so
        // edits can arrive meanwhile and wait for the next block.
        const std::lock_guard<std::mutex> sl (impl->lock);
        int32 index = 0;
        // All points sit at offset 0. Queued values A 0.2, B 0.1 and A 0.5 become a queue for A
        // with 0.2 and 0.5 in that order, and one for B with 0.1.
        for (const auto& [id, value] : impl->queued)
            in.addParameterData (id, index)->addPoint (0, value, index);
        for (const auto& [id, value] : impl->kept)
            in.addParameterData (id, index)->addPoint (0, value, index);
        impl->queued.clear();
        impl->kept.clear();
    }

    Vst::ProcessData data;
    data.processMode = impl->offline ? Vst::kOffline : Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = inputs != nullptr ? 1 : 0;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;
    // Marks this thread for checkOutsideProcess while the plug-in is working. The default id set
    // afterwards belongs to no running thread.
    impl->processingThread = std::this_thread::get_id();
    impl->processor->process (data);
    impl->processingThread = std::thread::id();

    // What the plug-in reports from its audio thread: the first kind takes it as its own value; the
    // framework's hosting hands it to the controller (here at once, there from its message thread) and
    // keeps its own value.
    if (impl->kind != Kind::queuesEveryValue)
    {
        for (auto& q : out.queues)
            if (! q->points.empty())
                impl->controller->setParamNormalized (q->id, q->points.back().second);
        return;
    }
    const std::lock_guard<std::mutex> sl (impl->lock);
    // Only the view changes; the value is not queued back to the plug-in that sent it.
    for (auto& q : out.queues)
        if (! q->points.empty())
            impl->view[q->id] = (float) q->points.back().second;
}

juce::MemoryBlock RawHost::saveState()
{
    MemoryStream stream;
    impl->component->getState (&stream);
    // The bytes are copied into the block, since the stream ends with this function.
    return { stream.getData(), (size_t) stream.getSize() };
}

// The component is restored first, the controller then follows it, and the host's view is read
// from the controller last.
void RawHost::restoreState (const juce::MemoryBlock& state)
{
    if (impl->kind == Kind::keepsLastValue)
    {
        // The kept values go to the controller before the restore, as the framework's hosting does.
        const std::lock_guard<std::mutex> sl (impl->lock);
        for (const auto& [id, value] : impl->kept)
            impl->controller->setParamNormalized (id, value);
    }
    {
        // The stream reads the caller's memory directly; its constructor takes a plain pointer,
        // hence the cast.
        MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
        impl->component->setState (&stream);
    }
    MemoryStream forController;
    // This kind passes on the state the component reports after the restore, the other the very
    // bytes it was given. A plug-in that alters values while restoring shows the difference.
    if (impl->kind == Kind::queuesEveryValue)
    {
        // Read inside the restore, and given to the controller from there.
        impl->component->getState (&forController);
    }
    else
    {
        forController.write (const_cast<void*> (state.getData()), (int32) state.getSize(), nullptr);
    }
    forController.seek (0, IBStream::kIBSeekSet, nullptr);
    impl->controller->setComponentState (&forController);
    impl->readBackFromController();
}

int RawHost::knownLatency() const { return impl->latency.load(); }

// Goes to the processor itself, so comparing it with knownLatency shows whether the plug-in has
// announced its latest change.
int RawHost::latencyAskedNow() const { return (int) impl->processor->getLatencySamples(); }

int RawHost::editsHeard() const { return impl->edits.load(); }

juce::StringArray RawHost::breaches() const
{
    const std::lock_guard<std::mutex> sl (impl->lock);
    // Returns a copy made under the lock, as further breaches may be added from other threads.
    return impl->breachesSeen;
}

bool RawHost::openWindow()
{
    if (impl->view_ != nullptr)
        return true;
    // The window gets an X connection of its own, to the display named by the environment.
    impl->display = XOpenDisplay (nullptr);
    if (impl->display == nullptr)
        return false;
    impl->view_ = impl->controller->createView (Vst::ViewType::kEditor);
    if (impl->view_ == nullptr || impl->view_->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        // closeWindow copes with a half-opened state: a null view or no window yet is simply
        // passed over.
        impl->closeWindow();
        return false;
    }
    ViewRect size;
    impl->view_->getSize (&size);
    // X refuses windows without an extent, so a view reporting 0 x 0 gets 1 x 1.
    impl->area = { 0, 0, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()) };
    impl->window = XCreateSimpleWindow (impl->display, DefaultRootWindow (impl->display), 0, 0, (unsigned) impl->area.getWidth(),
                                        (unsigned) impl->area.getHeight(), 0, 0, 0);
    XMapWindow (impl->display, impl->window);
    // The request to create the window must leave this connection before the plug-in gets its id,
    // since it may use another connection.
    XFlush (impl->display);
    // Set before attached, because the plug-in may ask the frame for the run loop while it
    // attaches.
    impl->view_->setFrame (impl.get());
    if (impl->view_->attached (reinterpret_cast<void*> (impl->window), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        impl->closeWindow();
        return false;
    }
    return true;
}

// Follows the plug-in's own resizes and keeps the last size after the window is closed.
juce::Rectangle<int> RawHost::windowArea() const { return impl->area; }

// Has to be called again and again while the window is open, as nothing else here serves the
// plug-in's timers and descriptors.
void RawHost::runLoopOnce() { impl->runLoop.runOnce(); }

void RawHost::closeWindow() { impl->closeWindow(); }

std::unique_ptr<juce::XmlElement> pluginStateFrom (const juce::MemoryBlock& state)
{
    // Takes the component's bytes as saveState returns them, without the host's outer wrapping;
    // null if they are not XML in JUCE's binary form.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}
} // namespace tavrel::host
