#pragma once

// One roaming level of the clip texture stack: a window of w x h texels over
// the level's W x H virtual texture, kept in a repeating texture so the
// window moves without copying; a toroidal grid of tile slots, the map of the
// tiles that exist, uploads nearest the centre first within a time budget, and
// the answer whether a patch can be textured from this level without seams.
#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuTextureTileDescriptor;
class kuUnitexLevel;

struct kuTexRect {
    double uLo = 0, vLo = 0, uHi = 0, vHi = 0;
    bool empty() const { return !(uLo < uHi) || !(vLo < vHi); }
    void clear() { uLo = vLo = uHi = vHi = 0; }
    kuTexRect intersect(const kuTexRect& o) const;
    bool contains(const kuTexRect& o) const
    {
        return o.uLo >= uLo && o.vLo >= vLo && o.uHi <= uHi && o.vHi <= vHi;
    }
};

class kuRoamingTexture {
public:
    struct Slot {
        kuTextureTileDescriptor* descriptor = nullptr;
        int col = 0, row = 0;
        kuTexRect loaded, valid;
        bool queued = false;
        bool stale = false;
        int version = 0;
        uint16_t edgeFlags = 0;
        uint16_t provider = 0;
    };
    struct LoadEntry {
        kuTexRect rect;
        int slot;
        kuTexRect after;
    };
    struct Availability {
        uint8_t present = 0;
        uint16_t version = 0;
        uint16_t provider = 0;
    };

    // The level keeps the texture; the template's tile counts become this level's.
    kuRoamingTexture(kuUnitexLevel* texture, const kuTextureTileDescriptor& tmpl, long long virtualWidth,
                     long long virtualHeight, int windowWidth, int windowHeight);
    ~kuRoamingTexture();
    kuRoamingTexture(const kuRoamingTexture&) = delete;
    kuRoamingTexture& operator=(const kuRoamingTexture&) = delete;

    bool init();
    void setCentre(double u, double v);
    void noteTile(const double low[2], const double high[2], int version, const uint8_t neighbours[8], int provider);
    bool isTilePresent(int col, int row, int* version, int* provider) const;
    void queueTileLoad(int col, int row, int requestLevel, std::vector<LoadEntry>& queue, bool synchronous, int* stop);
    bool update(double* budget, long long* texels, double* seconds, int requestLevel, bool synchronous, int* stop);
    bool covers(const double low[2], const double high[2]) const;
    const double* getTextureMatrix();

    bool noted() const { return _noted; }
    kuUnitexLevel* texture() const { return _texture; }
    const kuTexRect& window() const { return _window; }
    int tilesAcross() const { return _tilesAcross; }
    int tilesDown() const { return _tilesDown; }
    int slotCols() const { return _cols; }
    int slotRows() const { return _rows; }
    const Slot& slot(int i) const { return _slots[i]; }
    int slotOf(int col, int row) const;
    const std::vector<LoadEntry>& lastQueue() const { return _queue; }
    double snappedU() const { return _snapped[0]; }
    double snappedV() const { return _snapped[1]; }
    int rangeC0() const { return _c0; }
    int rangeC1() const { return _c1; }
    int rangeR0() const { return _r0; }
    int rangeR1() const { return _r1; }
    // Counts one use of a tile provider (provider statistics).
    static void setProviderCounter(void (*count)(int provider));

private:
    int mapIndex(int col, int row) const;
    kuTexRect tileRect(int col, int row) const;
    void refreshSlots();
    void queueRings(int requestLevel, bool synchronous, int* stop);
    void computeEdgeFlags();
    void computeMatrix();
    int wrapCol(int c) const;
    int wrapRow(int r) const;

    kuUnitexLevel* _texture;
    kuTextureTileDescriptor* _template;
    long long _W, _H;
    int _w, _h;
    int _tw, _th, _twBits, _thBits;
    int _tilesAcross = 1, _tilesDown = 1;
    int _cols = 1, _rows = 1, _colBits = 0, _rowBits = 0;
    double _centre[2] = {-1, -1};
    double _snapped[2] = {0, 0};
    double _movement[2] = {0, 0};
    kuTexRect _window;
    int _c0 = 0, _c1 = 0, _r0 = 0, _r1 = 0;
    int _mapCols = 1, _mapRows = 1;
    std::vector<Availability> _map;
    bool _noted = false;
    std::vector<Slot> _slots;
    std::vector<LoadEntry> _queue;
    std::vector<uint16_t> _edgeGrid;
    double _matrix[16];
};

} // namespace ku::ZARN
