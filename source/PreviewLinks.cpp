/*
 * Keeps a singly linked list of the areas that hold one node's bitmaps, threaded through the
 * Membership inside each area. An area is in one list at most, because link takes it out of the
 * old one before inserting it at the front.
 */
#include "source/PreviewLinks.h"

#include "source/PreviewGUI.h"

PreviewLinks::~PreviewLinks()
{
    for (PreviewImage* area = first; area != nullptr;) {
        Membership& membership = area->membership();
        // Read before the reset below, which clears the pointer to the rest of the list.
        PreviewImage* next = membership.next;
        membership = Membership{};
        area->setBitmap(nullptr);
        area = next;
    }
}

void PreviewLinks::link(PreviewImage* area)
{
    // Set even for an area already in this list, which then becomes the latest without being
    // inserted twice.
    latestArea = area;
    if (!area || area->membership().owner == this)
        return;
    unlink(*area);
    Membership& membership = area->membership();
    membership.owner = this;
    membership.next = first;
    first = area;
}

void PreviewLinks::unlink(PreviewImage& area)
{
    if (PreviewLinks* owner = area.membership().owner)
        owner->remove(area);
}

void PreviewLinks::remove(PreviewImage& area)
{
    if (latestArea == &area)
        latestArea = nullptr;
    // Walking the links themselves lets the first area be removed like any other.
    for (PreviewImage** link = &first; *link != nullptr; link = &(*link)->membership().next) {
        if (*link == &area) {
            *link = area.membership().next;
            break;
        }
    }
    area.membership() = Membership{};
}
