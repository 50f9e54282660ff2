/*
 * Puts a node's preview picture into the settings panel and registers the control that shows it.
 * registerPreviewGui hands the host a PreviewGUI, whose Alloc creates a PreviewCustomGUI with a
 * PreviewImage inside. That area links itself to the current node when it is built, and DrawMsg
 * later paints whatever bitmap it has been given.
 */
#include "source/PreviewGUI.h"

#include "sdk/BaseData.h"
#include "sdk/HostString.h"
#include "source/GlareVideoPost.h"

namespace {

constexpr int32_t previewGuiId = 101011142;
constexpr const char* previewGuiSymbol = "VP_GLARE_PREVIEW";
constexpr int32_t libraryId = 1029094;
constexpr int32_t libraryVersion = 1000;
constexpr int32_t userAreaId = 12346;
constexpr int32_t areaWidth = 400;
constexpr int32_t areaHeight = 300;

// Host data-type codes of the values the control shows.
const int32_t dataTypes[] = {15, 11};

} // namespace

// ---- PreviewGUI ----------------------------------------------------------------

int32_t PreviewGUI::GetId() { return previewGuiId; }

HxDialog* PreviewGUI::Alloc(const sdk::Container& settings)
{
    HxCustomGuiPlugin* plugin = sdk::customGuiLookup(previewGuiId);
    PreviewCustomGUI* control = sdk::newHostObject<PreviewCustomGUI>(__LINE__, "PreviewGUI", settings, plugin);
    if (!control)
        return nullptr;
    HxDialog* dialog = control->handle();
    // A control without a host dialog cannot be handed over, nor freed later.
    if (!dialog)
        sdk::deleteHostObject(control);
    return dialog;
}

void PreviewGUI::Free(HxDialog* dialog, void* userData)
{
    // The cast relies on the dialog having come from Alloc, which creates nothing but
    // PreviewCustomGUI objects.
    if (dialog && userData)
        sdk::deleteHostObject(static_cast<PreviewCustomGUI*>(sdk::GeDialog::fromUserData(userData)));
}

const char* PreviewGUI::GetResourceSym() { return previewGuiSymbol; }

int32_t PreviewGUI::GetResourceDataType(const int32_t*& table)
{
    table = dataTypes;
    // Must equal the number of entries in dataTypes, since the caller gets only a bare pointer to
    // them.
    return 2;
}

// ---- PreviewImage ----------------------------------------------------------------

PreviewImage::PreviewImage()
{
    // With no current node the area starts unlinked and its bitmap stays null, so DrawMsg paints
    // nothing.
    if (GlareVideoPost* node = GlareVideoPost::getCurrentNode())
        node->setPreviewImage(this);
}

// Keeps the node from holding a pointer to a dead area. The owner is found through the area
// itself, so this works even if another node has become current.
PreviewImage::~PreviewImage() { PreviewLinks::unlink(*this); }

bool PreviewImage::GetMinSize(int32_t& width, int32_t& height)
{
    width = areaWidth;
    height = areaHeight;
    return true;
}

void PreviewImage::DrawMsg(int32_t, int32_t, int32_t, int32_t, const sdk::Container&)
{
    // Stays 0, the mode of an active preview, when there is no current node to ask.
    int32_t mode = 0;
    if (const GlareVideoPost* node = GlareVideoPost::getCurrentNode())
        mode = node->previewDrawMode();
    if (bitmap)
        drawBitmap(bitmap, 0, 0, areaWidth, areaHeight, 0, 0, areaWidth, areaHeight, mode);
}

// ---- PreviewCustomGUI ----------------------------------------------------------

PreviewCustomGUI::PreviewCustomGUI(const sdk::Container& settings, HxCustomGuiPlugin* plugin)
    : iCustomGui(settings, plugin)
{
}

PreviewCustomGUI::~PreviewCustomGUI() = default;

bool PreviewCustomGUI::CreateLayout()
{
    const sdk::HostString title;
    groupBegin(0, 63, 0, 1, title, 0x10000, 0, 0);
    // If no gadget could be made there is nothing to attach to, but the group is still closed
    // below so that begin and end stay paired.
    if (HxGadget* gadget = addUserArea(userAreaId, 0, areaWidth, areaHeight))
        attachUserArea(HxGadgetRef{-1, gadget}, previewImage, 4);
    groupEnd();
    return true;
}

int32_t PreviewCustomGUI::CustomGuiWidth() { return areaWidth; }

int32_t PreviewCustomGUI::CustomGuiHeight() { return areaHeight; }

void PreviewCustomGUI::CustomGuiRedraw() { previewImage.redraw(false); }

// The value is ignored, because the picture reaches the area through the node's link and not
// through the parameter.
bool PreviewCustomGUI::SetData(const sdk::ValueRef&) { return true; }

// ---- registration ----------------------------------------------------------------

bool registerPreviewGui()
{
    // Comes first, so that a failure here leaves no object to free.
    if (!sdk::installCustomGuiLibrary(libraryId, libraryVersion))
        return false;
    PreviewGUI* gui = sdk::newHostObject<PreviewGUI>(__LINE__, "PreviewGUI");
    const sdk::HostString symbol(previewGuiSymbol);
    const bool registered = sdk::registerCustomGuiPlugin(symbol, 0, gui);
    // The host owns the object only once it is registered.
    if (!registered)
        sdk::deleteHostObject(gui);
    return registered;
}
