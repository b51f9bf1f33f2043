/*
 * Unlinks a page and a transaction on both sides; a pair not linked is left unchanged.
 */
#include "DiskCache/kuDCXact.h"

#include "DiskCache/kuDCPage.h"

#include <algorithm>

namespace ku::ZARN {

void kuDCXact::leave(kuDCPage* page)
{
    pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
    page->xacts.erase(std::remove(page->xacts.begin(), page->xacts.end(), this), page->xacts.end());
}

} // namespace ku::ZARN
