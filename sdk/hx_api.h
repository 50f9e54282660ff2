/*
 * The binary boundary between a host and a plug-in.
 *
 * This header is the whole contract: both sides include it and nothing else
 * crosses. Only C types, opaque handles and function pointers pass, so a
 * plug-in built by one compiler loads into a host built by another.
 *
 * Direction host -> plug-in: the exported entry point `c4d_main` and the hook
 * tables the plug-in registers (node, custom GUI, dialog, user area).
 * Direction plug-in -> host: the service table handed over at load.
 *
 * Rules shared by every call:
 *  - Booleans are int32_t: 0 is false, anything else true.
 *  - A handle the host hands out is valid until released with the matching
 *    release operation, or (where noted) for as long as its owner lives.
 *  - Release operations take the holder, free the object and set the holder
 *    to NULL; releasing a NULL holder or a holder of NULL does nothing.
 *  - `self` in a hook is the plug-in's own object pointer, opaque to the host.
 *  - A service that fails, for a handle that is not alive as its kind (NULL,
 *    released, of another kind or never handed out) or for want of memory,
 *    changes nothing and answers 0, 0.0 or NULL; a void service does nothing,
 *    containerGetInt and containerGetReal answer the fallback, a release
 *    leaves the holder as it is, and parallelFor runs the whole range on the
 *    calling thread. No service lets an exception out.
 */
#ifndef HX_API_H
#define HX_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Release of this SDK; a host reports its version in the service table. */
#define HX_SDK_RELEASE 14
#define HX_HOST_VERSION 14000

/* ---- opaque handles -------------------------------------------------- */

typedef struct HxString HxString;                   /* host string */
typedef struct HxFilename HxFilename;               /* file name */
typedef struct HxContainer HxContainer;             /* settings container */
typedef struct HxValue HxValue;                     /* value holder */
typedef struct HxNode HxNode;                       /* a node the host owns (video post) */
typedef struct HxDocument HxDocument;               /* document owning nodes */
typedef struct HxRender HxRender;                   /* a running render */
typedef struct HxBuffer HxBuffer;                   /* render buffer: rows of float pixels */
typedef struct HxBitmap HxBitmap;                   /* host bitmap */
typedef struct HxResource HxResource;               /* a plug-in's loaded resources */
typedef struct HxDialog HxDialog;                   /* host dialog */
typedef struct HxGadget HxGadget;                   /* a gadget inside a dialog */
typedef struct HxUserArea HxUserArea;               /* host user area (drawing area) */
typedef struct HxCustomGuiPlugin HxCustomGuiPlugin; /* registered custom GUI record */

/* One-level description id: which parameter a request is about. */
typedef struct HxDescId {
    int32_t id;
    int32_t type;
    int32_t creator;
} HxDescId;

/* A gadget as a dialog names it. */
typedef struct HxGadgetRef {
    int32_t id;
    HxGadget* handle;
} HxGadgetRef;

/* ---- numbers of the contract ------------------------------------------ */

/* c4d_main actions */
#define HX_ACTION_LOAD 1
#define HX_ACTION_START 2
#define HX_ACTION_END 3
#define HX_ACTION_QUERY 4
#define HX_ACTION_MESSAGE 6
#define HX_ACTION_REFUSED (-3)

/* plug-in messages (action 6) */
#define HX_MSG_LOAD_RESOURCES 1

/* node messages */
#define HX_NODE_MSG_PANEL_OPENED 13
#define HX_NODE_MSG_DOCUMENT_ACTIVATED 22

/* parameter flags: set by a node that supplied (read) or stored (write) the
 * value itself, so that the host leaves its container alone */
#define HX_PARAM_HANDLED 1

/* render buffers */
#define HX_BUFFER_CLASS_RGBA 1
#define HX_BUFFER_ID_RGBA (-1)
#define HX_BUFFER_CLASS_LAYER 111
#define HX_CHANNEL_SELECTOR_PIXEL 3

/* render settings container ids */
#define HX_RENDER_SETTING_WIDTH 5008
#define HX_RENDER_SETTING_HEIGHT 5009

/* Execute stages */
#define HX_STAGE_SEQUENCE 1
#define HX_STAGE_FRAME 2

/* Execute's answers: the stage's work is done (or needed none); the hook
   failed; the frame could not be processed for want of memory, and the
   buffers hold no result. */
#define HX_EXECUTE_OK 0
#define HX_EXECUTE_FAILED 1
#define HX_EXECUTE_OUT_OF_MEMORY 2

/* ---- hooks the plug-in gives the host ----------------------------------- */

/* What Execute receives at each stage. */
typedef struct HxExecuteRecord {
    int32_t stage;
    int32_t open; /* non-zero when the stage begins, zero when it ends */
    HxRender* render;
    HxDocument* document;
} HxExecuteRecord;

/* A video-post node type. The host calls `allocate` once per effect
 * instance and `destroy` once for each object it got. */
typedef struct HxVideoPostHooks {
    int32_t size; /* sizeof(HxVideoPostHooks) as the plug-in knows it */
    void* (*allocate)(void);
    void (*destroy)(void* self);
    int32_t (*init)(void* self, HxNode* node);
    int32_t (*message)(void* self, HxNode* node, int32_t type, void* data);
    int32_t (*getDParameter)(void* self, HxNode* node, const HxDescId* id, HxValue* value, int32_t* flags);
    int32_t (*getDEnabling)(void* self, HxNode* node, const HxDescId* id, const HxValue* value, int32_t flags,
                            const HxContainer* itemDescription);
    int32_t (*setDParameter)(void* self, HxNode* node, const HxDescId* id, const HxValue* value, int32_t* flags);
    void (*allocateBuffers)(void* self, HxNode* node, HxRender* render, HxDocument* document);
    int32_t (*getRenderInfo)(void* self, HxNode* node);
    int32_t (*execute)(void* self, HxNode* node, const HxExecuteRecord* record);
    int32_t (*renderEngineCheck)(void* self, HxNode* node, int32_t id);
} HxVideoPostHooks;

/* A custom GUI plug-in object (one per registration; the host owns it). */
typedef struct HxCustomGuiHooks {
    int32_t size;
    void (*destroy)(void* self);
    int32_t (*getId)(void* self);
    HxDialog* (*alloc)(void* self, const HxContainer* settings);
    void (*free)(void* self, HxDialog* dialog, void* userData);
    const char* (*getResourceSym)(void* self);
    const void* (*getProperties)(void* self);
    int32_t (*getResourceDataType)(void* self, const int32_t** table);
} HxCustomGuiHooks;

/* The members of a custom GUI library: what the host calls on each control
 * created by a custom GUI of that library. `gui` is the dialog's user data. */
typedef struct HxCustomGuiMembers {
    int32_t size;
    int32_t (*width)(void* gui);
    int32_t (*height)(void* gui);
    void (*redraw)(void* gui);
    int32_t (*setData)(void* gui, const HxValue* value);
} HxCustomGuiMembers;

typedef struct HxDialogHooks {
    int32_t size;
    int32_t (*createLayout)(void* self);
} HxDialogHooks;

typedef struct HxUserAreaHooks {
    int32_t size;
    int32_t (*init)(void* self);
    int32_t (*initValues)(void* self);
    int32_t (*getMinSize)(void* self, int32_t* width, int32_t* height);
    void (*sized)(void* self, int32_t width, int32_t height);
    void (*drawMsg)(void* self, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const HxContainer* message);
} HxUserAreaHooks;

/* Body of a parallel loop: handles indices [begin, end). */
typedef void (*HxParallelBody)(void* context, int32_t begin, int32_t end);

/* ---- services the host gives the plug-in ------------------------------- */

typedef struct HxHostServices {
    int32_t version; /* host version, e.g. 14000; always the first field */
    int32_t size;    /* sizeof(HxHostServices) as the host knows it */

    /* memory: zero-filled blocks, accounted per source file tag */
    void* (*memAlloc)(size_t bytes, int32_t line, const char* file);
    void (*memFree)(void** block);

    /* console: one string, one line */
    void (*consolePrint)(const HxString* line);

    /* strings */
    HxString* (*stringMake)(void);
    void (*stringSetText)(HxString* s, const char* text, int32_t length, int32_t encoding);
    HxString* (*stringCopy)(const HxString* s);
    int32_t (*stringLength)(const HxString* s);
    /* inserts `other` (its characters start..end, -1 meaning all) at `position` */
    void (*stringInsert)(HxString* s, int32_t position, const HxString* other, int32_t start, int32_t end);
    void (*stringRelease)(HxString** s);

    /* file names */
    HxFilename* (*filenameFromText)(const HxString* text);
    HxString* (*filenameToText)(const HxFilename* file);
    HxFilename* (*filenameCopy)(const HxFilename* file);
    HxFilename* (*filenameDirectory)(const HxFilename* file);
    void (*filenameRelease)(HxFilename** file);

    /* settings containers; a node's own container lives as long as the node */
    HxContainer* (*nodeContainer)(HxNode* node);
    void (*containerSetBool)(HxContainer* c, int32_t id, int32_t value);
    void (*containerSetInt)(HxContainer* c, int32_t id, int32_t value);
    void (*containerSetReal)(HxContainer* c, int32_t id, double value);
    int32_t (*containerGetInt)(const HxContainer* c, int32_t id, int32_t fallback);
    double (*containerGetReal)(const HxContainer* c, int32_t id, double fallback);
    void (*containerRelease)(HxContainer** c); /* for copies the host handed out */

    /* parameters and value holders */
    HxValue* (*valueMake)(void);
    int32_t (*valueGetInt)(const HxValue* v);
    double (*valueGetReal)(const HxValue* v);
    void (*valueRelease)(HxValue** v);
    int32_t (*parameterRead)(HxNode* node, const HxDescId* id, HxValue* value, int32_t flags);
    int32_t (*descIdFirstLevel)(const HxDescId* id);

    /* render */
    HxContainer* (*renderSettingsRead)(HxRender* render); /* a copy: release it */
    HxBuffer* (*renderBufferLookup)(HxRender* render, int32_t bufferClass, int32_t id);
    int32_t (*renderAllocateLayer)(HxRender* render, int32_t bufferClass, const HxString* name, int32_t bitDepth,
                                   int32_t visible);

    /* render buffers: rows of 32-bit float pixels; the row operations may be
     * called from several threads at once for different rows */
    int32_t (*bufferChannelCount)(const HxBuffer* buffer, int32_t selector);
    int32_t (*bufferGetLine)(HxBuffer* buffer, int32_t x, int32_t y, int32_t count, float* data, int32_t bitDepth,
                             int32_t dithering);
    int32_t (*bufferSetLine)(HxBuffer* buffer, int32_t x, int32_t y, int32_t count, const float* data, int32_t bitDepth,
                             int32_t dithering);

    /* bitmaps */
    HxBitmap* (*bitmapAlloc)(void);
    int32_t (*bitmapLoad)(HxBitmap* bitmap, const HxFilename* file, int32_t frame);
    void (*bitmapRelease)(HxBitmap** bitmap);
    HxBuffer* (*bitmapLineWrapper)(HxBitmap* bitmap); /* a buffer view of the bitmap */
    void (*lineWrapperRelease)(HxBuffer** wrapper);

    /* resources of a plug-in, loaded from its directory's res/ folder */
    HxResource* (*resourceInit)(const HxFilename* pluginDirectory);
    HxString* (*resourceString)(const HxResource* resource, int32_t id); /* empty when absent */
    void (*resourceRelease)(HxResource** resource);

    /* registration */
    int32_t (*registerDescription)(int32_t id, const HxString* name, const HxResource* resource);
    int32_t (*registerVideoPost)(int32_t id, const HxString* name, int32_t info, const HxVideoPostHooks* hooks,
                                 const HxString* description, int32_t diskLevel, int32_t priority, int32_t reserved);
    int32_t (*installLibrary)(int32_t libraryId, const void* record, int32_t version, int32_t size);
    int32_t (*registerCustomGui)(const HxString* resourceSymbol, int32_t info, const HxCustomGuiHooks* hooks,
                                 void* object);
    HxCustomGuiPlugin* (*customGuiLookup)(int32_t id);

    /* dialogs and user areas */
    HxDialog* (*dialogCreate)(const HxDialogHooks* hooks, void* self, const HxContainer* settings,
                              HxCustomGuiPlugin* plugin);
    void (*dialogDestroy)(HxDialog** dialog);
    int32_t (*dialogGroupBegin)(HxDialog* dialog, int32_t id, int32_t flags, int32_t columns, int32_t rows,
                                const HxString* title, int32_t groupFlags, int32_t initialWidth, int32_t initialHeight);
    HxGadget* (*dialogAddUserArea)(HxDialog* dialog, int32_t id, int32_t flags, int32_t initialWidth,
                                   int32_t initialHeight);
    int32_t (*dialogAttachUserArea)(HxDialog* dialog, HxGadgetRef gadget, HxUserArea* area, int32_t userAreaFlags);
    int32_t (*dialogGroupEnd)(HxDialog* dialog);
    HxUserArea* (*userAreaCreate)(const HxUserAreaHooks* hooks, void* self);
    void (*userAreaDestroy)(HxUserArea** area);
    void (*userAreaDrawBitmap)(HxUserArea* area, HxBitmap* bitmap, int32_t destX, int32_t destY, int32_t destWidth,
                               int32_t destHeight, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                               int32_t mode);
    void (*userAreaRedraw)(HxUserArea* area, int32_t threaded);

    /* Optional (may be NULL): runs body over [begin, end) split into chunks
     * on the host's workers and returns when all are done. */
    void (*parallelFor)(int32_t begin, int32_t end, HxParallelBody body, void* context);

    /* Size of a bitmap's picture in pixels; 0 for a bitmap that holds none
     * (never loaded, or its load failed) and for NULL. */
    int32_t (*bitmapWidth)(const HxBitmap* bitmap);
    int32_t (*bitmapHeight)(const HxBitmap* bitmap);

    /* Size in pixels of the picture an image file holds, read from its header
     * alone, so that a plug-in can refuse a picture before it is loaded.
     * Answers 1 with the size, or 0 when the header cannot be read or claims
     * more pixels than the file can hold. */
    int32_t (*bitmapFileSize)(const HxFilename* file, int32_t* width, int32_t* height);
} HxHostServices;

/* The one export of a plug-in.
 * Action 1: p1 = const HxHostServices*, p3 = const HxFilename* (the plug-in file).
 * Action 6: p1 = message id, p2 = message data. */
typedef int32_t (*HxMainFunction)(int32_t action, void* p1, void* p2, void* p3);

#if defined(_WIN32)
#define HX_EXPORT __declspec(dllexport)
#else
#define HX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif /* HX_API_H */
