#pragma once

// An icon: an image address, optionally a number in an icon palette.
#include "landbook/Base.h"

#include <atomic>
#include <ostream>
#include <string>

namespace ku::landbook {

class Icon final : public RefCounted {
public:
    static RefPtr<Icon> create(const char16_t* href);
    static RefPtr<Icon> create(int number, const char16_t* href);

    const std::u16string& getHref() const { return mHref; }
    // Where the image is fetched from: a relative href taken against the
    // address of the document it was read from, as KML resolves it.
    const std::u16string& getAddress() const { return mAddress.empty() ? mHref : mAddress; }
    void resolveAgainst(std::u16string_view documentAddress);
    int getNumber() const { return mNumber; }
    // Child markup of the icon's element other than its address (well-formed).
    const std::u16string& getExtra() const { return mExtra; }
    // Also reads the sub-image of an icon palette from it: x, y, w, h.
    void setExtra(std::u16string extra);
    // The sub-image in pixels; -1 where the markup gives none.
    int getX() const { return mX; }
    int getY() const { return mY; }
    int getW() const { return mW; }
    int getH() const { return mH; }
    // The import stamp at which the icon was made; texture holders reload
    // an icon whose stamp is newer than theirs.
    uint32_t getRefreshStamp() const { return mStamp; }

    static std::atomic<uint32_t> sRefreshStamp;

private:
    Icon(int number, std::u16string href);
    int mNumber;
    std::u16string mHref;
    std::u16string mAddress;
    std::u16string mExtra;
    int mX = -1, mY = -1, mW = -1, mH = -1;
    uint32_t mStamp;
};

// Text forms of an icon: its element's content, "<href>address</href>" and any
// other child markup. The reader also takes a bare address.
RefPtr<Icon> gReadIcon(std::u16string_view text);
std::u16string gIconToString(const Icon* icon);
void gWriteIcon(std::ostream& utf8, const Icon* icon);

} // namespace ku::landbook
