#pragma once

// The decoded data of a vector node: for every record of its packet a
// placemark (with a line string or a point, a style and a description) and
// the drawable that shows it, bound to the tile's origin. The node's data
// owns them: evicting the node deletes its drawables.
#include "Cache/kuVectorPacket.h"
#include "vectors/kuDrawableWalk.h"

#include <string>

namespace ku::ZARN {

class kuCache;

class kuQTDrawableCallback : public kuDrawableList, public kuVectorRecordHandler {
public:
    // origin: the tile's south-west corner (normalised, altitude 0). Dispatches
    // the packet's records at once; status() tells how that went.
    kuQTDrawableCallback(kuCache* cache, int level, const double origin[3], const kuDataPacket& packet);
    ~kuQTDrawableCallback() override;

    int addStreets(const kuPolylineRecord* records, int count, bool utf8) override;
    int addBoundaries(const kuPolylineRecord* records, int count) override;
    int addSites(const kuSiteRecord* records, int count, bool utf8) override;
    int addIconSites(const kuIconSiteRecord* records, int count) override;

    int32_t status() const { return _status; }
    int level() const { return _level; }
    const kuVec3d& origin() const { return _origin; }
    size_t drawableCount() const;

    // The description of a site record: its text lines, then a link whose
    // text is the address; the packet's texts escaped so they stay text.
    static std::u16string siteDescription(const std::u16string& first, const std::u16string& second,
                                          const std::u16string& url);
    // The street's icon number: 1 to 526 move up by 527.
    static int streetIcon(uint32_t iconNumber);
    // The address of a server icon: the stream server and the name, escaped.
    static std::u16string iconAddress(const char* iconName);

private:
    int _level;
    kuVec3d _origin; // Cartesian
    int32_t _status = 0;
};

} // namespace ku::ZARN
