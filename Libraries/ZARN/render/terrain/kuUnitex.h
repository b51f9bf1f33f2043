#pragma once

// The clip texture stack: one roaming window texture per level of the
// imagery's virtual mip pyramid, finest first, and below them one base
// texture holding the whole globe in a single tile.
#include <cstdint>
#include <vector>

class qxVisualContext;
class qxImage;

namespace ku::ZARN {

class kuRoamingTexture;
class kuTextureTileDescriptor;

// One kit texture of the stack.
class kuUnitexLevel {
public:
    kuUnitexLevel(qxVisualContext* context, int format);
    virtual ~kuUnitexLevel();
    kuUnitexLevel(const kuUnitexLevel&) = delete;
    kuUnitexLevel& operator=(const kuUnitexLevel&) = delete;

    // Creates or refreshes the kit texture while a realize is pending.
    void realize();
    // Copies the w x h texels at (sourceX, sourceY) of a decoded tile (side
    // texels on a side, tileBytes long) to (x, y) of mip level `mip`.
    bool uploadSubImage(int mip, int x, int y, int w, int h, const void* tile, int tileBytes, int side, int sourceX,
                        int sourceY);
    void bind();
    // Leaves the state in which the device commits the uploads.
    void touch();

    qxVisualContext* context() const { return _context; }
    int textureId() const { return _texture; }
    int width = 0, height = 0;
    int format;
    int minFilter = 1, magFilter = 1;
    bool realizePending = true;
    // By stack level; the base holds its tile's.
    std::vector<kuTextureTileDescriptor*> descriptors;
    int descriptorCount = 0;
    int currentDescriptor = 0;
    // Orders of the texels handed to the texture (kit image order).
    int imageOrder = 101;

protected:
    qxVisualContext* _context;
    int _texture = -1;
    qxImage* _image = nullptr;
};

class kuUnitex : public kuUnitexLevel {
public:
    // Builds the stack for the visual context; null when it cannot.
    static kuUnitex* create(qxVisualContext* context);
    ~kuUnitex() override;

    void setCentre(double u, double v);
    void noteImageryTile(int position, const double low[2], const double high[2], int version,
                         const uint8_t neighbours[8], int provider);
    bool update(double budget, bool synchronous, int* stop);
    bool updateWithTimeLimit(bool synchronous, int* stop);
    int selectLevel(const double low[2], const double high[2]);
    // Binds the level's texture; the matrix (row-major, row vectors) is
    // written for a roaming level, false for the base.
    bool getLevelMatrix(int level, double matrix[16]);
    void loadLevelMatrix(int level);

    int levelCount() const { return _levels; }
    int roamingCount() const { return int(_roaming.size()); }
    kuRoamingTexture* roaming(int i) const { return i >= 0 && i < roamingCount() ? _roaming[i] : nullptr; }
    int baseState() const { return _baseState; }
    kuTextureTileDescriptor* baseDescriptor() const;
    double centreU() const { return _centre[0]; }
    double centreV() const { return _centre[1]; }
    int tileWidth() const { return _tileWidth; }
    int levelSize() const { return _levelSize; }

private:
    kuUnitex(qxVisualContext* context, int format);
    bool build();

    kuTextureTileDescriptor* _template = nullptr;
    int _levelSize = 512;
    long long _virtualSize = 0;
    int _levels = 31;
    int _tileWidth = 256, _tileHeight = 256;
    int _tileWidthBits = 8, _tileHeightBits = 8;
    std::vector<kuRoamingTexture*> _roaming;
    double _centre[2] = {0.5, 0.5};
    double _patchLow[2] = {0, 0}, _patchHigh[2] = {1, 1};
    int _baseState = 0;
};

// The texel format the stack uses: the Unitex choice when it names one of the
// formats 4 to 8, else RGB_888_24.
int kuUnitexTexelFormat();

} // namespace ku::ZARN
