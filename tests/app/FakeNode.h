// An in-process video-post node type for the host tests: every hook records
// its call, and the test decides the answers.
#pragma once

#include "host/app/Document.h"
#include "host/services/Registration.h"
#include "host/services/Resources.h"
#include "host/services/ServiceTable.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fake {

constexpr int32_t kTypeId = 5001;

const char* const kDescription = R"({
  "description": "VPfake",
  "groups": [ { "id": 1000, "label": "Main" } ],
  "parameters": [
    { "id": 1100, "symbol": "F_ON", "type": "bool", "group": 1000 },
    { "id": 1110, "symbol": "F_LEVEL", "type": "real", "group": 1000 },
    { "id": 1120, "symbol": "F_RADIUS", "type": "long", "group": 1000 },
    { "id": 1500, "symbol": "F_PREVIEW", "type": "group" },
    { "id": 1520, "symbol": "F_IMAGE", "type": "custom", "customgui": "F_GUI", "group": 1500 }
  ]
})";

// What the test wants the node to do; shared by every node of the type.
struct Behaviour {
    // Entries hold the hook's name and, for most hooks, a number, such as "set 1100" or "message
    // 22". Tests compare whole lists, so a change to this wording breaks them.
    std::vector<std::string> calls;
    bool allocateFails = false;
    bool initFails = false;
    bool handleWrites = false;
    bool handleReads = false;
    // Makes both parameter hooks answer 0. It is independent of the handled flags, so a read can
    // fill in an answer and still be refused.
    bool refuse = false;
    HxValue readAnswer;                   // given when reads are handled
    std::vector<HxValue> valuesSeen;      // by getDParameter, as passed in
    std::vector<HxValue> valuesWritten;   // by setDParameter
    std::function<bool(int32_t)> enabled; // getDEnabling; none: the hook is absent
    std::function<void(HxNode*, int32_t)> onMessage;
    std::function<void(HxNode*, HxRender*)> onAllocateBuffers;
    std::function<int32_t(HxNode*, const HxExecuteRecord*)> onExecute;
};

// The static lives in an inline function, so every source file that includes this header shares
// one object. The hooks are plain functions with no link to the fixture, and this is how they
// reach the test's wishes.
inline Behaviour& behaviour()
{
    static Behaviour b;
    return b;
}

inline void record(const std::string& call) { behaviour().calls.push_back(call); }

// What a node's self pointer refers to; destroy casts it back to this type before deleting it.
struct Object {
    int32_t serial;
};

// The lambdas capture nothing, since only then do they convert to the table's function pointers.
// Hooks not assigned here stay null from the value initialisation, getDEnabling among them.
inline HxVideoPostHooks hooks()
{
    HxVideoPostHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxVideoPostHooks));
    h.allocate = []() -> void* {
        record("allocate");
        return behaviour().allocateFails ? nullptr : new Object{1};
    };
    h.destroy = [](void* self) {
        record("destroy");
        delete static_cast<Object*>(self);
    };
    h.init = [](void*, HxNode*) -> int32_t {
        record("init");
        // A failure here comes after allocate has succeeded, so the host still has an object to
        // hand to destroy.
        return behaviour().initFails ? 0 : 1;
    };
    h.message = [](void*, HxNode* node, int32_t type, void*) -> int32_t {
        record("message " + std::to_string(type));
        if (behaviour().onMessage) {
            behaviour().onMessage(node, type);
        }
        return 1;
    };
    h.getDParameter = [](void*, HxNode*, const HxDescId* id, HxValue* value, int32_t* flags) -> int32_t {
        record("get " + std::to_string(id->id));
        // Copied before any answer is written, so the list shows the holder as the host passed it
        // in.
        behaviour().valuesSeen.push_back(*value);
        // The flag is added with |= to keep the other bits. Without it the host goes on to the
        // container, whatever the hook did to the value.
        if (behaviour().handleReads) {
            *value = behaviour().readAnswer;
            *flags |= HX_PARAM_HANDLED;
        }
        return behaviour().refuse ? 0 : 1;
    };
    h.setDParameter = [](void*, HxNode*, const HxDescId* id, const HxValue* value, int32_t* flags) -> int32_t {
        record("set " + std::to_string(id->id));
        behaviour().valuesWritten.push_back(*value);
        if (behaviour().handleWrites) {
            *flags |= HX_PARAM_HANDLED;
        }
        return behaviour().refuse ? 0 : 1;
    };
    h.allocateBuffers = [](void*, HxNode* node, HxRender* render, HxDocument*) {
        record("allocateBuffers");
        if (behaviour().onAllocateBuffers) {
            behaviour().onAllocateBuffers(node, render);
        }
    };
    h.execute = [](void*, HxNode* node, const HxExecuteRecord* r) -> int32_t {
        // Stage 2 being opened, for instance, is recorded as "execute 2 open".
        record("execute " + std::to_string(r->stage) + (r->open ? " open" : " close"));
        return behaviour().onExecute ? behaviour().onExecute(node, r) : 0;
    };
    return h;
}

// Calls enabled without testing it, and an empty std::function throws, so the hook may be
// installed only while enabled is set.
inline int32_t enablingHook(void*, HxNode*, const HxDescId* id, const HxValue*, int32_t, const HxContainer*)
{
    record("enabling " + std::to_string(id->id));
    return behaviour().enabled(id->id) ? 1 : 0;
}

// Registers the type (with a getDEnabling hook when behaviour().enabled is
// set) for the test's lifetime and gives it a document.
class NodeTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The behaviour outlives each test, so it is reset first; registerType() then reads the
        // fresh one.
        behaviour() = Behaviour{};
        registerType();
    }
    void TearDown() override
    {
        // Things go in the reverse order of their dependence: the nodes while their type is still
        // registered, then the types, then the resources their descriptions were registered from.
        document.reset();
        host::registry().clear();
        host::serviceTable()->resourceRelease(&resources);
    }

    // Registers the type again, as behaviour() now asks.
    void reRegister()
    {
        // The document is left alone, so a test that already has nodes must replace it before
        // calling this.
        host::registry().clear();
        host::serviceTable()->resourceRelease(&resources);
        registerType();
    }

    // A failed ASSERT returns from this function only. In SetUp() that also skips the test body,
    // but after reRegister() the test carries on.
    void registerType()
    {
        auto res = std::make_unique<HxResource>();
        res->descriptions.emplace("VPfake", host::parseDescription(kDescription, "VPfake.json"));
        resources = host::adoptResources(std::move(res));
        HxVideoPostHooks h = hooks();
        // Looked at once per registration: setting enabled later has no effect until reRegister().
        if (behaviour().enabled) {
            h.getDEnabling = enablingHook;
        }
        // Must come before the video post, which is refused when it names a description not yet
        // registered for its id.
        ASSERT_TRUE(host::registry().registerDescription(kTypeId, "VPfake", resources));
        ASSERT_TRUE(host::registry().registerVideoPost(kTypeId, "Fake", 1, &h, "VPfake", 0, 100));
    }

    // A fresh node; the calls of its creation are forgotten.
    HxNode& makeNode()
    {
        HxNode& node = document->addVideoPost(kTypeId);
        // Only the call list is emptied; valuesSeen and valuesWritten keep what they hold.
        behaviour().calls.clear();
        return node;
    }

    std::unique_ptr<host::Document> document = std::make_unique<host::Document>();
    HxResource* resources = nullptr;
};

} // namespace fake
