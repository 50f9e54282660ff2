/*
 * Connects video post classes to the host. Registration binds an allocator to a slot in a fixed
 * table; the host calls that slot's allocate thunk to make an object and passes the object back as
 * self to the other hooks. Those hooks wrap the raw handles in SDK types, call the virtual and
 * turn its answer into a C value, while guarded supplies the answer after an exception. The slots
 * have static storage because the host is given the address of the hook table inside them.
 */
#include "sdk/NodeData.h"

#include "sdk/Guard.h"
#include "sdk/Plugin.h"
#include "sdk/Services.h"

#include <array>
#include <cstddef>
#include <utility>

namespace sdk {

bool NodeData::Init(BaseNode*) { return true; }

bool NodeData::Message(BaseNode*, int32_t, void*) { return true; }

bool NodeData::GetDParameter(BaseNode*, const DescId&, const ValueRef&, int32_t&) { return true; }

bool NodeData::GetDEnabling(BaseNode*, const DescId&, const ValueRef&, int32_t, const Container&) { return true; }

bool NodeData::SetDParameter(BaseNode*, const DescId&, const ValueRef&, int32_t&) { return true; }

void VideoPostData::AllocateBuffers(BaseNode*, Render*, BaseDocument*) {}

int32_t VideoPostData::GetRenderInfo(BaseNode*) { return 0; }

int32_t VideoPostData::Execute(BaseNode*, const ExecuteRecord&) { return HX_EXECUTE_OK; }

bool VideoPostData::RenderEngineCheck(BaseNode*, int32_t) { return true; }

namespace {

// The hooks' self is the VideoPostData* that the allocator answered.
VideoPostData* object(void* self) { return static_cast<VideoPostData*>(self); }

void destroyHook(void* self)
{
    guarded([&] { deleteHostObject(object(self)); });
}

int32_t initHook(void* self, HxNode* node)
{
    return guarded(0, [&] { return object(self)->Init(BaseNode::fromHandle(node)) ? 1 : 0; });
}

int32_t messageHook(void* self, HxNode* node, int32_t type, void* data)
{
    return guarded(0, [&] { return object(self)->Message(BaseNode::fromHandle(node), type, data) ? 1 : 0; });
}

// A parameter hook's flags are in and out; the host may pass none.
template <typename Hook>
int32_t parameterHook(void* self, HxNode* node, const HxDescId* id, const HxValue* value, int32_t* flags, Hook hook)
{
    return guarded(0, [&] {
        // A local gives the override a valid reference even when the host passes no flags; it then
        // starts from 0.
        int32_t localFlags = flags ? *flags : 0;
        // The id is dereferenced and copied here, so the host must pass one.
        const bool answer = (object(self)->*hook)(BaseNode::fromHandle(node), DescId(*id), ValueRef(value), localFlags);
        // Flags go back with a false answer too: if the override changes 1 to 3, the host reads 3
        // either way. A throw skips this line and leaves the host's flags as they were.
        if (flags)
            *flags = localFlags;
        return answer ? 1 : 0;
    });
}

int32_t getDParameterHook(void* self, HxNode* node, const HxDescId* id, HxValue* value, int32_t* flags)
{
    return parameterHook(self, node, id, value, flags, &VideoPostData::GetDParameter);
}

// The flags come by value here, so there is nothing to write back and parameterHook is not used.
int32_t getDEnablingHook(void* self, HxNode* node, const HxDescId* id, const HxValue* value, int32_t flags,
                         const HxContainer* itemDescription)
{
    return guarded(0, [&] {
        return object(self)->GetDEnabling(BaseNode::fromHandle(node), DescId(*id), ValueRef(value), flags,
                                          Container::view(itemDescription))
                   ? 1
                   : 0;
    });
}

int32_t setDParameterHook(void* self, HxNode* node, const HxDescId* id, const HxValue* value, int32_t* flags)
{
    return parameterHook(self, node, id, value, flags, &VideoPostData::SetDParameter);
}

void allocateBuffersHook(void* self, HxNode* node, HxRender* render, HxDocument* document)
{
    guarded([&] {
        object(self)->AllocateBuffers(BaseNode::fromHandle(node), Render::fromHandle(render),
                                      BaseDocument::fromHandle(document));
    });
}

int32_t getRenderInfoHook(void* self, HxNode* node)
{
    return guarded(0, [&] { return object(self)->GetRenderInfo(BaseNode::fromHandle(node)); });
}

int32_t executeHook(void* self, HxNode* node, const HxExecuteRecord* record)
{
    // The result is a status and not a yes or no, so a throw answers the failure code instead of
    // 0.
    return guarded(HX_EXECUTE_FAILED, [&] {
        // This step lives on the stack for one call, so Execute must not keep a reference to it.
        const ExecuteRecord step{record->stage, record->open != 0, Render::fromHandle(record->render),
                                 BaseDocument::fromHandle(record->document)};
        return object(self)->Execute(BaseNode::fromHandle(node), step);
    });
}

int32_t renderEngineCheckHook(void* self, HxNode* node, int32_t id)
{
    return guarded(0, [&] { return object(self)->RenderEngineCheck(BaseNode::fromHandle(node), id) ? 1 : 0; });
}

// The host's allocate hook takes no argument, so each registered type gets a
// slot of its own with an allocate thunk that knows the slot.
constexpr std::size_t maxVideoPostTypes = 4;

// A null allocator marks a free slot. Once taken, a slot keeps its allocator, since nothing here
// clears it.
struct VideoPostSlot {
    VideoPostAllocator allocator = nullptr;
    HxVideoPostHooks hooks{};
};

VideoPostSlot slots[maxVideoPostTypes];

// The slot number is part of the function's type, which is how a hook without arguments finds its
// allocator. The allocator is read at call time, so the slot must be filled before the host calls;
// a throw answers null.
template <std::size_t Index> void* allocateHook()
{
    return guarded<void*>(nullptr, [] { return static_cast<void*>(slots[Index].allocator()); });
}

template <std::size_t... Index> constexpr auto allocateHooks(std::index_sequence<Index...>)
{
    using Hook = void* (*)();
    // With 4 types this expands to allocateHook<0> up to allocateHook<3>, so entry i reads
    // slots[i].
    return std::array<Hook, sizeof...(Index)>{&allocateHook<Index>...};
}

// The slot of `allocator`: the one it already has, else a free one; null when
// every slot is taken.
VideoPostSlot* slotFor(VideoPostAllocator allocator)
{
    static constexpr auto allocates = allocateHooks(std::make_index_sequence<maxVideoPostTypes>{});
    // Slots fill from the front, so an allocator's own slot is met before any free one. With A in
    // slot 0 and B in slot 1, registering B again skips 0 and reuses 1, while a new C skips both
    // and takes 2. A fifth different allocator gets null.
    for (std::size_t i = 0; i < maxVideoPostTypes; ++i) {
        VideoPostSlot& slot = slots[i];
        if (slot.allocator != nullptr && slot.allocator != allocator)
            continue;
        slot.allocator = allocator;
        // Reusing a slot writes the same values to the same address, so a table pointer the host
        // got earlier still fits. allocates[i] has to match the slot's index, or the host would
        // make another type's object.
        slot.hooks = HxVideoPostHooks{static_cast<int32_t>(sizeof(HxVideoPostHooks)),
                                      allocates[i],
                                      &destroyHook,
                                      &initHook,
                                      &messageHook,
                                      &getDParameterHook,
                                      &getDEnablingHook,
                                      &setDParameterHook,
                                      &allocateBuffersHook,
                                      &getRenderInfoHook,
                                      &executeHook,
                                      &renderEngineCheckHook};
        return &slot;
    }
    return nullptr;
}

} // namespace

bool registerVideoPostPlugin(int32_t id, const HostString& name, int32_t info, VideoPostAllocator allocator,
                             const HostString& description, int32_t diskLevel, int32_t priority, int32_t last)
{
    // Null is the mark of a free slot, so it cannot be stored as an allocator.
    if (!allocator)
        return false;
    // Done before a slot is taken, so a failure here uses up none; an empty description skips the
    // step.
    if (!description.empty() && !services()->registerDescription(id, description.handle(), resources()))
        return false;
    const VideoPostSlot* slot = slotFor(allocator);
    if (!slot)
        return false;
    // If the host refuses, the slot stays with this allocator, and a later try with the same one
    // finds it again.
    return services()->registerVideoPost(id, name.handle(), info, &slot->hooks, description.handle(), diskLevel,
                                         priority, last) != 0;
}

} // namespace sdk
