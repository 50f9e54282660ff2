// What crosses the boundary when a service fails: an exception inside a
// service never reaches the plug-in, and a handle that is not alive as its
// kind is refused the same way for every kind.

#include "host/services/Bitmaps.h"
#include "host/services/DataTypes.h"
#include "host/services/Dialogs.h"
#include "host/services/Guard.h"
#include "host/services/MemoryLedger.h"
#include "host/services/NodeParameters.h"
#include "host/services/Registration.h"
#include "host/services/Render.h"
#include "host/services/Resources.h"
#include "host/services/ServiceTable.h"

#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace {

// Sends failing calls and bad handles through the host's service table and its exception wrapper,
// and checks which answer the caller gets. The first tests wrap small functions that throw, or
// make the ledger's failure hook throw, and compare the result with the failure value. handleCases
// then supplies closures for each handle kind, and one loop takes every row through the same
// states: live, foreign, null and freed. The ledger hook and the handle counters are shared by the
// tests, so the hook is cleared after use and counts are compared with a value taken shortly
// before.
const HxHostServices& services = *host::serviceTable();

// The throwing bodies differ in what they throw: bad_alloc, runtime_error and a plain int. The int
// is no std::exception, so a wrapper that caught only that base class would let it through.
int32_t intOutOfMemory(int32_t) { throw std::bad_alloc(); }
HxString* pointerRuntimeError() { throw std::runtime_error("broken"); }
double realThrowsAnything(double) { throw 7; }
// A void body has no result to look at, so it leaves a mark before throwing. The mark proves that
// the body ran and was not merely skipped.
void voidOutOfMemory(int* reached)
{
    *reached = 1;
    throw std::bad_alloc();
}
int32_t doubled(int32_t v) { return v * 2; }
// Negating gives an answer that can be mistaken neither for the default 0 nor for the argument
// itself.
int32_t intFallback(int32_t v) { return -v; }

TEST(ServiceGuard, AnExceptionBecomesTheFailureValue)
{
    EXPECT_EQ(host::guarded<intOutOfMemory>(5), 0);
    EXPECT_EQ(host::guarded<pointerRuntimeError>(), nullptr);
    EXPECT_EQ(host::guarded<realThrowsAnything>(2.5), 0.0);
    int reached = 0;
    host::guarded<voidOutOfMemory>(&reached);
    EXPECT_EQ(reached, 1);
    // The extra parentheses keep the comma between the template arguments from being taken as a
    // separator of macro arguments.
    EXPECT_EQ((host::guarded<intOutOfMemory, intFallback>(5)), -5) << "a failure that answers from the arguments";
    EXPECT_EQ(host::guarded<doubled>(5), 10) << "a body that does not throw answers as it is";
}

TEST(ServiceGuard, AllocationThatThrowsInsideTheServiceAnswersNull)
{
    // The hook throws instead of reporting a failure, so the exception starts deep inside
    // memAlloc. The return type is spelled out because a lambda that only throws would be deduced
    // as void.
    host::ledger().failWhen([](const std::string&, int32_t, std::size_t) -> bool { throw std::bad_alloc(); });
    const int64_t blocks = host::ledger().liveBlocks();
    void* block = services.memAlloc(64, 1, "ServiceGuardTest");
    // Cleared before the checks, since a hook left in the shared ledger would also hit the
    // allocations of later tests.
    host::ledger().clearFailure();
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(host::ledger().liveBlocks(), blocks);
}

// One handle kind: how to make a live handle, how to free it, and a service
// call that tells whether it refused the handle with its documented failure.
struct HandleCase {
    const char* kind;
    std::function<void*()> make;
    // Takes the handle by value, so a release service clears only the closure's own copy and the
    // test keeps the old address to try again.
    std::function<void(void*)> free;
    // Must tell a served call from a refused one, so the object that make builds has to hold
    // something other than the failure answer.
    std::function<bool(void*)> refused;
    bool nullMeansNone = false; // null is a valid "none" for this parameter
};

// The caller owns the returned handle and gives it back with stringRelease.
HxString* text(const char* value)
{
    HxString* s = services.stringMake();
    services.stringSetText(s, value, -1, 0);
    return s;
}

// Each live object is filled so that its answer differs from a refusal: length 3 against 0, value
// 7 against 0, entry 5 against the default -1, width 2 against 0.
std::vector<HandleCase> handleCases()
{
    return {
        {"string", [] { return static_cast<void*>(text("abc")); },
         [](void* h) {
             auto* s = static_cast<HxString*>(h);
             services.stringRelease(&s);
         },
         [](void* h) { return services.stringLength(static_cast<HxString*>(h)) == 0; }},
        {"filename",
         [] {
             HxString* path = text("/tmp/x");
             HxFilename* file = services.filenameFromText(path);
             services.stringRelease(&path);
             return static_cast<void*>(file);
         },
         [](void* h) {
             auto* f = static_cast<HxFilename*>(h);
             services.filenameRelease(&f);
         },
         [](void* h) {
             // The call returns a new string when it is served, so the closure has to release it.
             // After a refusal back is null and still goes through the same release.
             HxString* back = services.filenameToText(static_cast<HxFilename*>(h));
             const bool refused = back == nullptr;
             services.stringRelease(&back);
             return refused;
         }},
        {"value", [] { return static_cast<void*>(host::newValue(HxValue::ofInt(7))); },
         [](void* h) {
             auto* v = static_cast<HxValue*>(h);
             services.valueRelease(&v);
         },
         [](void* h) { return services.valueGetInt(static_cast<HxValue*>(h)) == 0; }},
        {"container",
         [] {
             HxContainer from;
             from.entries[1] = HxValue::ofInt(5);
             return static_cast<void*>(host::copyContainer(from));
         },
         [](void* h) {
             auto* c = static_cast<HxContainer*>(h);
             services.containerRelease(&c);
         },
         [](void* h) { return services.containerGetInt(static_cast<HxContainer*>(h), 1, -1) == -1; }},
        {"bitmap", [] { return static_cast<void*>(host::newBitmap(2, 3)); },
         [](void* h) {
             auto* b = static_cast<HxBitmap*>(h);
             services.bitmapRelease(&b);
         },
         [](void* h) { return services.bitmapWidth(static_cast<HxBitmap*>(h)) == 0; }},
        {"buffer",
         [] {
             // Made once and kept for the whole run, so the picture outlives every line wrapper
             // made over it. Only the wrapper is released by this row.
             static HxBitmap* const picture = host::newBitmap(2, 2);
             return static_cast<void*>(services.bitmapLineWrapper(picture));
         },
         [](void* h) {
             auto* b = static_cast<HxBuffer*>(h);
             services.lineWrapperRelease(&b);
         },
         [](void* h) {
             return services.bufferChannelCount(static_cast<HxBuffer*>(h), HX_CHANNEL_SELECTOR_PIXEL) == 0;
         }},
        {"node",
         [] {
             // Created with new and freed with delete, with no release service between. The check
             // on the freed handle therefore depends on the object's own lifetime being tracked.
             auto* node = new HxNode;
             node->self = node; // any object: the node counts as holding one
             return static_cast<void*>(node);
         },
         [](void* h) { delete static_cast<HxNode*>(h); },
         [](void* h) { return services.nodeContainer(static_cast<HxNode*>(h)) == nullptr; }},
        {"render", [] { return static_cast<void*>(new HxRender(2, 2, nullptr)); },
         [](void* h) { delete static_cast<HxRender*>(h); },
         [](void* h) {
             HxContainer* settings = services.renderSettingsRead(static_cast<HxRender*>(h));
             const bool refused = settings == nullptr;
             services.containerRelease(&settings);
             return refused;
         }},
        {"resource",
         [] {
             auto resources = std::make_unique<HxResource>();
             resources->strings[1] = "x";
             return static_cast<void*>(host::adoptResources(std::move(resources)));
         },
         [](void* h) {
             auto* r = static_cast<HxResource*>(h);
             services.resourceRelease(&r);
         },
         [](void* h) {
             HxString* found = services.resourceString(static_cast<HxResource*>(h), 1);
             // A null result counts as refused too, because stringLength answers 0 for null, as
             // the string row itself expects.
             const bool refused = services.stringLength(found) == 0;
             services.stringRelease(&found);
             return refused;
         }},
        {"dialog", [] { return static_cast<void*>(services.dialogCreate(nullptr, nullptr, nullptr, nullptr)); },
         [](void* h) {
             auto* d = static_cast<HxDialog*>(h);
             services.dialogDestroy(&d);
         },
         [](void* h) {
             return services.dialogGroupBegin(static_cast<HxDialog*>(h), 1, 0, 1, 1, nullptr, 0, 0, 0) == 0;
         }},
        {"user area", [] { return static_cast<void*>(services.userAreaCreate(nullptr, nullptr)); },
         [](void* h) {
             auto* a = static_cast<HxUserArea*>(h);
             services.userAreaDestroy(&a);
         },
         [](void* h) {
             // Attaching needs a dialog with a matching gadget, so each call builds its own with
             // gadget 5. The dialog is destroyed before the area is freed, so a live area must
             // survive the dialog it was attached to.
             HxDialog* dialog = services.dialogCreate(nullptr, nullptr, nullptr, nullptr);
             HxGadget* gadget = services.dialogAddUserArea(dialog, 5, 0, 10, 10);
             const bool refused =
                 services.dialogAttachUserArea(dialog, HxGadgetRef{5, gadget}, static_cast<HxUserArea*>(h), 0) == 0;
             services.dialogDestroy(&dialog);
             return refused;
         }},
        {"custom GUI", [] { return static_cast<void*>(new HxCustomGuiPlugin); },
         [](void* h) { delete static_cast<HxCustomGuiPlugin*>(h); },
         [](void* h) {
             // The handle under test is the last argument, where null asks for a dialog without a
             // custom GUI and succeeds. That is why this row sets nullMeansNone.
             HxDialog* dialog = services.dialogCreate(nullptr, nullptr, nullptr, static_cast<HxCustomGuiPlugin*>(h));
             const bool refused = dialog == nullptr;
             services.dialogDestroy(&dialog);
             return refused;
         },
         true},
    };
}

// The freed state comes last because it uses up the handle that the earlier steps need alive.
TEST(ServiceHandles, StaleForeignAndNullHandlesAreRefusedAlikeForEveryKind)
{
    for (const HandleCase& c : handleCases()) {
        SCOPED_TRACE(c.kind);
        void* handle = c.make();
        ASSERT_NE(handle, nullptr);
        EXPECT_FALSE(c.refused(handle)) << "a live handle is served";

        // A live handle of another kind: a value for the string case, a
        // string for every other.
        const bool stringCase = std::string(c.kind) == "string";
        void* foreign = stringCase ? static_cast<void*>(host::newValue()) : static_cast<void*>(text("abc"));
        // Read just before the call so that earlier refusals do not count. Only a rise is
        // required, since one closure may make several service calls.
        const int64_t refusals = host::refusedHandles();
        EXPECT_TRUE(c.refused(foreign)) << "a handle of another kind";
        EXPECT_GT(host::refusedHandles(), refusals);
        if (stringCase) {
            auto* v = static_cast<HxValue*>(foreign);
            services.valueRelease(&v);
        } else {
            auto* s = static_cast<HxString*>(foreign);
            services.stringRelease(&s);
        }

        // For a kind where null is valid the closure is not called at all, because the flag
        // short-circuits the condition.
        EXPECT_TRUE(c.nullMeansNone || c.refused(nullptr)) << "null";
        c.free(handle);
        EXPECT_TRUE(c.refused(handle)) << "a freed handle";
    }
}

TEST(ServiceHandles, ReleasingAStaleHandleChangesNothing)
{
    HxString* s = text("abc");
    // A second copy of the address is needed because a successful release sets the holder it is
    // given to null.
    HxString* stale = s;
    services.stringRelease(&s);
    EXPECT_EQ(s, nullptr);
    // Counted after the first release, so only the second one could still change it.
    const int64_t strings = host::liveHandles(host::HandleKind::string);
    services.stringRelease(&stale);
    EXPECT_NE(stale, nullptr) << "the holder of a refused handle stays as it is";
    EXPECT_EQ(host::liveHandles(host::HandleKind::string), strings);
}

} // namespace
