/*
 * Holds a small texture as a moving window over one large tiled image, giving each image texel the
 * address of its position modulo the texture size, so a move of the centre uploads only what newly
 * came into view. After init, each round begins with setCentre, which places the window and
 * empties the availability map; noteTile then refills the map, and update matches the slots to the
 * window, loads missing rectangles and derives the edge flags and the matrix. covers reads that
 * result to tell whether a rectangle can be drawn from this texture. Slots are found by wrapped
 * tile position, while the map is indexed relative to the window's first tile.
 */
#include "terrain/kuRoamingTexture.h"

#include "terrain/kuUnitex.h"

#include "Cache/kuTextureTileDescriptor.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

namespace {

// Finds the smallest b with 2^b >= v by counting up: 256 gives 8, 257 gives 9, and 1 or less gives
// 0. init shifts image sizes by the result, which equals a division only for power-of-two tile
// sizes.
int bitsOf(long long v)
{
    int b = 0;
    while ((1LL << b) < v)
        ++b;
    return b;
}

// One counter serves the textures of the whole process; while it is null, covers counts nothing.
void (*gProviderCounter)(int) = nullptr;

// Edge flags: which neighbours' texels reach the shared edge.
enum : uint16_t {
    // A set bit says that the neighbour on that side does not stop drawing up to the shared edge.
    // The diagonal bits are stored too, but covers asks only for the four sides.
    kLowerLeft = 1,
    kLower = 2,
    kLowerRight = 4,
    kRight = 8,
    kUpperRight = 0x10,
    kUpper = 0x20,
    kUpperLeft = 0x40,
    kLeft = 0x80,
};

} // namespace

// Rectangles that do not meet would give a low bound above the high one, so an empty result is
// cleared before it is returned.
kuTexRect kuTexRect::intersect(const kuTexRect& o) const
{
    kuTexRect r{std::max(uLo, o.uLo), std::max(vLo, o.vLo), std::min(uHi, o.uHi), std::min(vHi, o.vHi)};
    if (r.empty())
        r.clear();
    return r;
}

void kuRoamingTexture::setProviderCounter(void (*count)(int)) { gProviderCounter = count; }

// Takes ownership of texture, which the destructor deletes, but only clones tmpl, which stays the
// caller's. The matrix is the identity until the first update that gets as far as computing it.
kuRoamingTexture::kuRoamingTexture(kuUnitexLevel* texture, const kuTextureTileDescriptor& tmpl, long long W,
                                   long long H, int w, int h)
    : _texture(texture), _template(kuTextureTileDescriptor::clone(tmpl, 0, 0, 1)), _W(W), _H(H), _w(w), _h(h)
{
    _tw = tmpl.width;
    _th = tmpl.height;
    _twBits = bitsOf(_tw);
    _thBits = bitsOf(_th);
    for (double& m : _matrix)
        m = 0;
    _matrix[0] = _matrix[5] = _matrix[10] = _matrix[15] = 1;
}

kuRoamingTexture::~kuRoamingTexture()
{
    for (Slot& s : _slots)
        delete s.descriptor;
    delete _template;
    delete _texture;
}

// Has to succeed before any other use, because the tile counts, the slots and the map get their
// sizes here. Returns false, with nothing allocated, when the texture or template is missing or a
// tile size is not positive.
bool kuRoamingTexture::init()
{
    if (!_texture || !_template || _tw <= 0 || _th <= 0)
        return false;
    _texture->width = _w;
    _texture->height = _h;
    _texture->bind();
    _tilesAcross = static_cast<int>(_W >> _twBits);
    _tilesDown = static_cast<int>(_H >> _thBits);
    // An image smaller than one tile shifts down to 0, yet it still counts as one tile; the counts
    // are divisors later on.
    if (_tilesAcross < 1)
        _tilesAcross = 1;
    if (_tilesDown < 1)
        _tilesDown = 1;
    _template->tilesAcross = _tilesAcross;
    _template->tilesDown = _tilesDown;
    _template->updateBits();
    // A window that is not aligned to the tiles touches one more tile than its size suggests: 2048
    // texels over 256-texel tiles can touch (256 + 2047) / 256 + 1 = 9 columns. Rounding up to a
    // power of two, here 16, lets slotOf use a mask.
    _colBits = bitsOf(((_tw + _w - 1) >> _twBits) + 1);
    _rowBits = bitsOf(((_th + _h - 1) >> _thBits) + 1);
    _cols = 1 << _colBits;
    _rows = 1 << _rowBits;
    _slots.assign(size_t(_cols) * _rows, Slot{});
    _map.assign(size_t(_cols) * _rows, Availability{});
    // The margin of one cell on every side lets computeEdgeFlags write to the neighbours of border
    // tiles without a range check.
    _edgeGrid.assign(size_t(_cols + 2) * (_rows + 2), 0);
    _queue.reserve(32);
    return true;
}

// Corrects by one turn only, so c must lie from -_tilesAcross up to, but not including, 2 *
// _tilesAcross. With 32 columns, -1 becomes 31 and 32 becomes 0.
int kuRoamingTexture::wrapCol(int c) const
{
    if (c < 0)
        c += _tilesAcross;
    else if (c >= _tilesAcross)
        c -= _tilesAcross;
    return c;
}

int kuRoamingTexture::wrapRow(int r) const
{
    if (r < 0)
        r += _tilesDown;
    else if (r >= _tilesDown)
        r -= _tilesDown;
    return r;
}

// A tile keeps its slot while the window moves, because only the low bits of its position count.
// With 16 columns of slots, column 18 of row 3 lands in (3 << 4) + 2 = 50. Tiles 16 columns apart
// share that slot, so a reader must compare the slot's col and row with the tile it wants.
int kuRoamingTexture::slotOf(int col, int row) const
{
    return ((wrapRow(row) & (_rows - 1)) << _colBits) + (wrapCol(col) & (_cols - 1));
}

// Takes unwrapped positions, which may be negative where the window crosses the image's edge. The
// index counts from _c0 and _r0, so it loses its meaning as soon as setCentre moves them. Returns
// -1 outside the window.
int kuRoamingTexture::mapIndex(int col, int row) const
{
    if (col < _c0 || col >= _c1 || row < _r0 || row >= _r1)
        return -1;
    const int dc = col - _c0, dr = row - _r0;
    if (dc >= _cols || dr >= _rows)
        return -1;
    return (dr << _colBits) + dc;
}

kuTexRect kuRoamingTexture::tileRect(int col, int row) const
{
    return {double(col) / _tilesAcross, double(row) / _tilesDown, double(col + 1) / _tilesAcross,
            double(row + 1) / _tilesDown};
}

// Starts a new round: whatever noteTile recorded before is dropped, so the tiles must be noted
// again after this call and before update.
void kuRoamingTexture::setCentre(double u, double v)
{
    // An unchanged centre keeps the last movement, so queueRings still favours the direction last
    // travelled.
    if (u != _centre[0] || v != _centre[1]) {
        _movement[0] = u - _centre[0];
        _movement[1] = v - _centre[1];
    }
    _centre[0] = u;
    _centre[1] = v;
    const double step[2] = {8.0 / double(_W), 8.0 / double(_H)};
    const long long counts[2] = {_tilesAcross, _tilesDown};
    const double sizes[2] = {double(_W), double(_H)};
    for (int k = 0; k < 2; ++k) {
        const double c = _centre[k];
        // Rounds down to a multiple of 8 texels, so small moves leave the window where it is. For
        // a size of 1024 and c = 0.3, texel 307.2 becomes 304, which is 0.296875.
        double s = std::floor(c * sizes[k] / 8) * 8 / sizes[k];
        // A snapped centre exactly on a tile boundary is pushed one step off it. With 1024 texels
        // in 4 tiles, c = 0.25 snaps to texel 256, a boundary, and ends at 264. The snapped centre
        // can therefore lie almost 16 texels from c.
        if (std::floor(s * counts[k]) / counts[k] == s)
            s += c > s ? -step[k] : step[k];
        _snapped[k] = s;
    }
    const double halfU = (_w / 2.0) / double(_W), halfV = (_h / 2.0) / double(_H);
    _window = {_snapped[0] - halfU, _snapped[1] - halfV, _snapped[0] + halfU, _snapped[1] + halfV};
    // _c0 is the first column touched and _c1 is one past the last. With 32 columns and a window
    // from -0.01 to 0.24, floor(-0.32) = -1 and floor(7.68 + 1) = 8, so columns -1 to 7 are in
    // view. Column -1 stands for column 31.
    _c0 = int(std::floor(_tilesAcross * _window.uLo));
    _c1 = int(std::floor(_tilesAcross * _window.uHi + 1));
    _r0 = int(std::floor(_tilesDown * _window.vLo));
    _r1 = int(std::floor(_tilesDown * _window.vHi + 1));
    // The map holds one entry per slot.
    _c1 = std::min(_c1, _c0 + _cols);
    _r1 = std::min(_r1, _r0 + _rows);
    for (Availability& a : _map) {
        a.present = 0;
        a.version = 0;
    }
    // Until noteTile hits the window again, update returns at once.
    _noted = false;
}

// Records a tile that exists at this level, found from its low corner, together with the versions
// of its eight neighbours, where 0 means there is none. Tiles outside the window are ignored.
void kuRoamingTexture::noteTile(const double low[2], const double[2], int version, const uint8_t neighbours[8],
                                int provider)
{
    int col = int(_tilesAcross * low[0]);
    int row = int(_tilesDown * low[1]);
    if (row < _r0 || row >= _r1) {
        if (_r0 < 0)
            row -= _tilesDown;
        else if (_r1 >= _tilesDown)
            row += _tilesDown;
        else
            return;
        if (row < _r0 || row >= _r1)
            return;
    }
    // The caller names tiles by their place in the image, while the window may run past its edge.
    // With 32 columns and _c0 = -1, column 31 is outside the range and is moved to -1, where the
    // map expects it.
    if (col < _c0 || col >= _c1) {
        if (_c0 < 0)
            col -= _tilesAcross;
        else if (_c1 >= _tilesAcross)
            col += _tilesAcross;
        else
            return;
        if (col < _c0 || col >= _c1)
            return;
    }
    const int at = mapIndex(col, row);
    if (at < 0)
        return;
    _noted = true;
    _map[at] = {1, static_cast<uint16_t>(version), static_cast<uint16_t>(provider)};
    // Runs counter-clockwise from the lower-left neighbour, in the same order as the edge flag
    // bits; the caller's neighbours array must follow it.
    static const int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    for (int k = 0; k < 8; ++k) {
        if (!neighbours || !neighbours[k])
            continue;
        const int n = mapIndex(col + kOffsets[k][0], row + kOffsets[k][1]);
        // A neighbour's version only fills a gap. It does not replace an entry already made,
        // whereas a tile's own note above overwrites whatever is there.
        if (n < 0 || _map[n].present)
            continue;
        _map[n].present = 1;
        _map[n].version = neighbours[k];
    }
}

// The outputs are written only when the result is true, so callers set them beforehand. A tile can
// be present with version 0: queueTileLoad then skips it, and computeEdgeFlags still treats it as
// present.
bool kuRoamingTexture::isTilePresent(int col, int row, int* version, int* provider) const
{
    const int at = mapIndex(col, row);
    if (at < 0 || !_map[at].present)
        return false;
    if (version)
        *version = _map[at].version;
    if (provider)
        *provider = _map[at].provider;
    return true;
}

// Queues the rectangles that are missing between what the slot has loaded and what the window
// shows of the tile. It relies on refreshSlots having set valid and reset queued for this round.
void kuRoamingTexture::queueTileLoad(int col, int row, int level, std::vector<LoadEntry>& queue, bool synchronous,
                                     int* stop)
{
    int version = 0, provider = 0;
    if (!isTilePresent(col, row, &version, &provider) || version == 0)
        return;
    const int wc = wrapCol(col), wr = wrapRow(row);
    const int at = slotOf(wc, wr);
    Slot& s = _slots[at];
    // queueRings can reach a tile more than once, since a ring held at the window's border passes
    // over the same tiles again; only the first visit counts.
    if (s.queued)
        return;
    s.queued = true;
    if (s.descriptor && s.descriptor->version != version) {
        // A new version of the tile: what the texture holds is stale.
        delete s.descriptor;
        s.descriptor = nullptr;
        s.loaded.clear();
    }
    s.version = version;
    s.provider = static_cast<uint16_t>(provider);
    if (!s.descriptor)
        s.descriptor = kuTextureTileDescriptor::clone(*_template, wc * _tw, wr * _th, version);
    // A tile that is not ready queues nothing, but its descriptor stays in the slot, so the next
    // update asks the same one again.
    if (!s.descriptor || !s.descriptor->isTileReady(level, synchronous, stop) || s.valid.empty())
        return;
    const kuTexRect t = tileRect(wc, wr).intersect(s.valid);
    if (t.empty())
        return;
    if (!s.loaded.empty()) {
        const kuTexRect L = s.loaded.intersect(t);
        if (L.empty()) {
            queue.push_back({t, at, t});
            return;
        }
        // The missing area is cut so that the loaded part stays a rectangle after each piece: left
        // and right at the old height, then bottom and top at full width. For a tile of 256 texels
        // with 64 to 256 loaded both ways, the left piece is 0..64 by 64..256 and the bottom piece
        // 0..256 by 0..64. Each entry's after is the rectangle reached once it is uploaded, so the
        // pieces must be uploaded in this order.
        kuTexRect after = L;
        const kuTexRect left{t.uLo, L.vLo, L.uLo, L.vHi};
        if (!left.empty()) {
            after.uLo = t.uLo;
            queue.push_back({left, at, after});
        }
        const kuTexRect right{L.uHi, L.vLo, t.uHi, L.vHi};
        if (!right.empty()) {
            after.uHi = t.uHi;
            queue.push_back({right, at, after});
        }
        const kuTexRect bottom{t.uLo, t.vLo, t.uHi, L.vLo};
        if (!bottom.empty()) {
            after.vLo = t.vLo;
            queue.push_back({bottom, at, after});
        }
        const kuTexRect top{t.uLo, L.vHi, t.uHi, t.vHi};
        if (!top.empty()) {
            after = t;
            queue.push_back({top, at, after});
        }
        return;
    }
    queue.push_back({t, at, t});
}

// Hands each slot to the tile that now falls on it, works out which part of that tile the window
// shows, and empties the slots no tile in view uses. It must run before queueRings, which reads
// these results.
void kuRoamingTexture::refreshSlots()
{
    for (Slot& s : _slots)
        s.stale = true;
    // Past the image's edge the window is tried again one whole turn away. A window from -0.01 to
    // 0.24 misses tile 31 of 32, but moved by 1 it starts at 0.99 and shows 0.99..1 of that tile.
    const bool shiftU = _window.uLo < 0 || _window.uHi > 1;
    const bool shiftV = _window.vLo < 0 || _window.vHi > 1;
    const double du = _window.uLo < 0 ? 1 : -1, dv = _window.vLo < 0 ? 1 : -1;
    for (int row = _r0; row < _r1; ++row) {
        for (int col = _c0; col < _c1; ++col) {
            const int wc = wrapCol(col), wr = wrapRow(row);
            Slot& s = _slots[slotOf(wc, wr)];
            // The slot held another tile until now; its descriptor is freed here because the slot
            // owns it.
            if (s.descriptor && (s.col != wc || s.row != wr)) {
                delete s.descriptor;
                s = Slot{};
            }
            if (s.col != wc || s.row != wr) {
                s.loaded.clear();
                s.edgeFlags = 0;
            }
            s.col = wc;
            s.row = wr;
            s.stale = false;
            s.queued = false;
            int version = 0;
            isTilePresent(col, row, &version, nullptr);
            s.version = version;
            const kuTexRect t = tileRect(wc, wr);
            kuTexRect v = t.intersect(_window);
            if (v.empty() && shiftU)
                v = t.intersect({_window.uLo + du, _window.vLo, _window.uHi + du, _window.vHi});
            if (v.empty() && shiftV)
                v = t.intersect({_window.uLo, _window.vLo + dv, _window.uHi, _window.vHi + dv});
            if (v.empty() && shiftU && shiftV)
                v = t.intersect({_window.uLo + du, _window.vLo + dv, _window.uHi + du, _window.vHi + dv});
            if (v.empty()) {
                s.loaded.clear();
                s.valid.clear();
            } else {
                s.valid = v;
                // Texels that left the window have to be given up, since their addresses now
                // belong to texels that came in on the opposite side. In a texture 2048 wide,
                // image columns 100 and 2148 share one address.
                if (!s.loaded.empty())
                    s.loaded = s.loaded.intersect(v);
            }
        }
    }
    for (Slot& s : _slots)
        if (s.stale) {
            delete s.descriptor;
            s = Slot{};
        }
}

// Visits the tiles in square rings outward from the centre, each ring beginning on the side the
// view moves towards. The queue is uploaded in this order, so when the budget runs out the tiles
// nearest the centre have had their turn first. A nonzero *stop ends the walk early.
void kuRoamingTexture::queueRings(int level, bool synchronous, int* stop)
{
    const int cc = int(std::floor(_snapped[0] * _tilesAcross));
    const int cr = int(std::floor(_snapped[1] * _tilesDown));
    int x0 = std::clamp(cc, _c0, _c1 - 1), x1 = x0 + 1;
    int y0 = std::clamp(cr, _r0, _r1 - 1), y1 = y0 + 1;
    const double len = std::sqrt(_movement[0] * _movement[0] + _movement[1] * _movement[1]);
    const double du = len > 0 ? _movement[0] / len : 0, dv = len > 0 ? _movement[1] / len : 0;
    auto stopped = [&] { return stop && *stop; };
    std::vector<std::pair<int, int>> border;
    while (!stopped()) {
        const int w = x1 - x0, h = y1 - y0;
        // A rectangle one tile wide or high has no border that visits each tile once, so it is
        // scanned whole.
        if (w < 2 || h < 2) {
            for (int r = y0; r < y1 && !stopped(); ++r)
                for (int c = x0; c < x1 && !stopped(); ++c)
                    queueTileLoad(c, r, level, _queue, synchronous, stop);
        } else {
            // The border counter-clockwise from the lower-left tile.
            border.clear();
            for (int c = x0; c < x1; ++c)
                border.push_back({c, y0});
            for (int r = y0 + 1; r < y1; ++r)
                border.push_back({x1 - 1, r});
            for (int c = x1 - 2; c >= x0; --c)
                border.push_back({c, y1 - 1});
            for (int r = y1 - 2; r > y0; --r)
                border.push_back({x0, r});
            // The larger part of the movement picks the side, and the smaller one the place along
            // it. For columns and rows 9 to 11 around tile (10, 10) and a move straight right, the
            // start is (11, 10). With no movement it is the lower-left corner.
            int sc = x0, sr = y0;
            if (len > 0) {
                if (std::fabs(dv) > std::fabs(du)) {
                    sr = dv > 0 ? y1 - 1 : y0;
                    sc = std::clamp(int(cc + w * du / 2), x0, x1 - 1);
                } else {
                    sc = du > 0 ? x1 - 1 : x0;
                    sr = std::clamp(int(cr + h * dv / 2), y0, y1 - 1);
                }
            }
            const int n = int(border.size());
            int start = 0;
            for (int k = 0; k < n; ++k)
                if (border[k].first == sc && border[k].second == sr) {
                    start = k;
                    break;
                }
            queueTileLoad(border[start].first, border[start].second, level, _queue, synchronous, stop);
            // Goes both ways round from the start tile at once. In a ring of 8, k runs to 4, where
            // both ways meet on the same tile, hence the test of b against a.
            for (int k = 1; k <= n / 2 && !stopped(); ++k) {
                const int a = (start + k) % n, b = (start - k + n) % n;
                queueTileLoad(border[a].first, border[a].second, level, _queue, synchronous, stop);
                if (b != a && !stopped())
                    queueTileLoad(border[b].first, border[b].second, level, _queue, synchronous, stop);
            }
        }
        // Each pass that does not end here widens at least one side, so the loop comes to an end
        // when the rectangle fills the window.
        if (x0 <= _c0 && y0 <= _r0 && x1 >= _c1 && y1 >= _r1)
            break;
        x0 = std::max(x0 - 1, _c0);
        y0 = std::max(y0 - 1, _r0);
        x1 = std::min(x1 + 1, _c1);
        y1 = std::min(y1 + 1, _r1);
    }
}

// Returns whether anything was queued, not whether it was uploaded. budget is in seconds and is
// reduced by the time spent, so one value can be passed on through several calls; a synchronous
// call ignores it as a limit.
bool kuRoamingTexture::update(double* budget, long long* texels, double* seconds, int level, bool synchronous,
                              int* stop)
{
    if (texels)
        *texels = 0;
    if (seconds)
        *seconds = 0;
    // Without a noted tile the slots, edge flags and matrix stay as the previous round left them.
    if (!_noted)
        return false;
    refreshSlots();
    _queue.clear();
    queueRings(level, synchronous, stop);
    const bool had = !_queue.empty();
    if (had) {
        _texture->bind();
        const int b = UnitexOptions::sInstance.borderWidth.get() > 0 ? UnitexOptions::sInstance.borderWidth.get() : 0;
        for (const LoadEntry& e : _queue) {
            long long x0 = (long long)(e.rect.uLo * double(_W));
            long long y0 = (long long)(e.rect.vLo * double(_H));
            if (x0 < 0)
                x0 += _W;
            if (y0 < 0)
                y0 += _H;
            const int width = int((long long)(e.rect.uHi * double(_W)) - x0);
            const int height = int((long long)(e.rect.vHi * double(_H)) - y0);
            Slot& s = _slots[e.slot];
            const double t0 = System::read_clockd();
            bool done = false;
            if (s.descriptor && width > 0 && height > 0) {
                const void* data = s.descriptor->getTileData(synchronous, 0);
                if (data) {
                    // The tile data carries b extra texels on each side, which widens its rows and
                    // shifts the source position by b.
                    const int side = s.descriptor->width + 2 * b;
                    // The target is the image position modulo the texture size, by a mask that
                    // needs _w and _h to be powers of two. In a texture 2048 wide, x0 = 2100 goes
                    // to column 52; for a tile starting at 2048 with b = 1 it is read from column
                    // 53 of the data.
                    done = _texture->uploadSubImage(0, int(x0 & (_w - 1)), int(y0 & (_h - 1)), width, height, data,
                                                    s.descriptor->dataSize(), side,
                                                    int(x0 - s.descriptor->x) + b, int(y0 - s.descriptor->y) + b);
                    // Past an edge of the imagery (a pole) no tile comes:
                    // the edge row is repeated into the row beyond it, so
                    // the filtering at the edge blends the edge with itself
                    // rather than with texels nobody loaded.
                    auto repeatRow = [&](long long from, long long to) {
                        // Tests the middle of the target row against the window, because outside
                        // it the same texture row belongs to another image row, which would be
                        // overwritten.
                        const double v = (double(to) + 0.5) / double(_H);
                        if (v < _window.vLo || v >= _window.vHi)
                            return;
                        _texture->uploadSubImage(0, int(x0 & (_w - 1)), int(to & (_h - 1)), width, 1, data,
                                                 s.descriptor->dataSize(), side, int(x0 - s.descriptor->x) + b,
                                                 int(from - s.descriptor->y) + b);
                    };
                    const long long top = (long long)s.descriptor->y + s.descriptor->height;
                    if (done && y0 == s.descriptor->y && !isTilePresent(s.col, s.row - 1, nullptr, nullptr))
                        repeatRow(y0, y0 - 1);
                    if (done && y0 + height == top && !isTilePresent(s.col, s.row + 1, nullptr, nullptr))
                        repeatRow(y0 + height - 1, y0 + height);
                    _texture->touch();
                }
            }
            // The time covers fetching the data as well as the upload, and is charged even when
            // nothing was uploaded.
            const double spent = System::read_clockd() - t0;
            if (budget)
                *budget -= spent;
            if (done) {
                if (texels)
                    *texels += (long long)width * height;
                s.loaded = e.after;
            }
            // Tested after the work, so even a spent budget lets one entry through per call and
            // loading keeps advancing.
            if (!synchronous && budget && *budget <= 0)
                break;
        }
    }
    // Done even with an empty queue, since the window or the noted tiles may have changed without
    // any upload.
    computeEdgeFlags();
    computeMatrix();
    return had;
}

// Works in two passes: each tile in view first writes into its neighbours' cells what it offers at
// their common edges, then each cell is copied to its tile's slot. The bits thus describe a tile's
// surroundings, not its own contents.
void kuRoamingTexture::computeEdgeFlags()
{
    const int gw = _cols + 2;
    std::fill(_edgeGrid.begin(), _edgeGrid.end(), 0);
    auto cell = [&](int col, int row) -> uint16_t& {
        return _edgeGrid[size_t(row - _r0 + 1) * gw + size_t(col - _c0 + 1)];
    };
    // A loaded side may fall 128 texels short of the part in view and still count as spanning it.
    const double tolU = 128.0 / double(_W), tolV = 128.0 / double(_H);
    const double tileU = 1.0 / _tilesAcross, tileV = 1.0 / _tilesDown;
    auto near = [](double a, double b, double tol) { return std::fabs(a - b) <= tol; };
    for (int row = _r0; row < _r1; ++row) {
        for (int col = _c0; col < _c1; ++col) {
            // No texels will come from an absent tile, so it grants its neighbours every edge;
            // otherwise covers would refuse them for as long as it stays absent. A present tile
            // with nothing loaded grants none.
            if (!isTilePresent(col, row, nullptr, nullptr)) {
                cell(col - 1, row - 1) |= kUpperRight;
                cell(col, row - 1) |= kUpper;
                cell(col + 1, row - 1) |= kUpperLeft;
                cell(col - 1, row) |= kRight;
                cell(col + 1, row) |= kLeft;
                cell(col - 1, row + 1) |= kLowerRight;
                cell(col, row + 1) |= kLower;
                cell(col + 1, row + 1) |= kLowerLeft;
                continue;
            }
            const Slot& s = _slots[slotOf(col, row)];
            const kuTexRect& L = s.loaded;
            const kuTexRect& V = s.valid;
            if (L.empty())
                continue;
            const kuTexRect t = tileRect(wrapCol(col), wrapRow(row));
            const double uFrom = std::max(t.uLo, V.uLo), uTo = std::min(t.uLo + tileU, V.uHi);
            const double vFrom = std::max(t.vLo, V.vLo), vTo = std::min(t.vLo + tileV, V.vHi);
            const bool spansU = near(L.uLo, uFrom, tolU) && near(L.uHi, uTo, tolU);
            const bool spansV = near(L.vLo, vFrom, tolV) && near(L.vHi, vTo, tolV);
            // The tile below gets its upper flag only if this tile is loaded right down to the
            // common edge and along its visible length. The diagonal tiles need just the corner
            // itself.
            if (L.vLo == t.vLo) {
                if (L.uLo == t.uLo)
                    cell(col - 1, row - 1) |= kUpperRight;
                if (spansU)
                    cell(col, row - 1) |= kUpper;
                if (L.uHi == t.uLo + tileU)
                    cell(col + 1, row - 1) |= kUpperLeft;
            }
            if (L.vHi == t.vLo + tileV) {
                if (L.uLo == t.uLo)
                    cell(col - 1, row + 1) |= kLowerRight;
                if (spansU)
                    cell(col, row + 1) |= kLower;
                if (L.uHi == t.uLo + tileU)
                    cell(col + 1, row + 1) |= kLowerLeft;
            }
            // A loaded strip no more than one texel wide does not open the left and right edges.
            const bool wide = (L.uHi - L.uLo) * double(_W) > 1;
            if (spansV && wide) {
                if (L.uLo == t.uLo)
                    cell(col - 1, row) |= kRight;
                if (L.uHi == t.uLo + tileU)
                    cell(col + 1, row) |= kLeft;
            }
        }
    }
    for (int row = _r0; row < _r1; ++row)
        for (int col = _c0; col < _c1; ++col) {
            Slot& s = _slots[slotOf(col, row)];
            // Tiles that share a slot must not take over each other's flags, so only the tile the
            // slot holds is served.
            if (s.col == wrapCol(col) && s.row == wrapRow(row))
                s.edgeFlags = cell(col, row);
        }
}

void kuRoamingTexture::computeMatrix()
{
    // p' = ((p - lo) * (W / w, H / h)) + frac(lo * (W / w, H / h)), as a
    // row-vector matrix.
    const double sx = double(_W) / _w, sy = double(_H) / _h;
    const double ox = _window.uLo * sx, oy = _window.vLo * sy;
    for (double& m : _matrix)
        m = 0;
    _matrix[0] = sx;
    _matrix[5] = sy;
    _matrix[10] = 1;
    _matrix[15] = 1;
    // The sum comes to -floor(ox), a whole number of texture widths, so that coordinates agree
    // with the addresses update writes to. With _W / _w = 4 and uLo = 0.3, ox is 1.2 and the
    // offset -1, and u = 0.3 maps to 0.2. Results can pass 1, which relies on the texture
    // repeating.
    _matrix[12] = -ox + (ox - std::floor(ox));
    _matrix[13] = -oy + (oy - std::floor(oy));
}

// Also binds the texture. The pointer leads to the object's own array, which a later update
// rewrites in place.
const double* kuRoamingTexture::getTextureMatrix()
{
    if (_texture)
        _texture->bind();
    return _matrix;
}

// Answers whether low..high can be drawn now: it must lie in the window and in the loaded part of
// the single tile at its low corner, and the neighbours must be ready wherever it touches that
// tile's edges.
bool kuRoamingTexture::covers(const double low[2], const double high[2]) const
{
    const kuTexRect r{low[0], low[1], high[0] - 1.0 / double(_W), high[1] - 1.0 / double(_H)};
    auto holds = [&](const kuTexRect& w) {
        return r.uLo >= w.uLo && r.vLo >= w.vLo && r.uHi <= w.uHi && r.vHi <= w.vHi;
    };
    bool inside = holds(_window);
    const bool shiftU = _window.uLo < 0 || _window.uHi >= 1;
    const bool shiftV = _window.vLo < 0 || _window.vHi > 1;
    const double du = _window.uLo < 0 ? 1 : -1, dv = _window.vLo < 0 ? 1 : -1;
    if (!inside && shiftU)
        inside = holds({_window.uLo + du, _window.vLo, _window.uHi + du, _window.vHi});
    if (!inside && shiftV)
        inside = holds({_window.uLo, _window.vLo + dv, _window.uHi, _window.vHi + dv});
    if (!inside && shiftU && shiftV)
        inside = holds({_window.uLo + du, _window.vLo + dv, _window.uHi + du, _window.vHi + dv});
    if (!inside)
        return false;
    const int col = wrapCol(int(low[0] * _tilesAcross)), row = wrapRow(int(low[1] * _tilesDown));
    const Slot& s = _slots[slotOf(col, row)];
    // The slot may hold another tile with the same low bits, so its position is compared before
    // its loaded part is trusted.
    if (s.col != col || s.row != row || s.loaded.empty() || !holds(s.loaded))
        return false;
    // Only edges the rectangle really touches are required, as filtering there reaches into the
    // neighbour. With 32 columns, low u = 0.25 equals 8 / 32, so column 8 needs its left flag;
    // 0.26 would not.
    uint16_t need = 0;
    if (low[0] == double(col) / _tilesAcross)
        need |= kLeft;
    if (high[0] == double(col + 1) / _tilesAcross)
        need |= kRight;
    if (low[1] == double(row) / _tilesDown)
        need |= kLower;
    if (high[1] == double(row + 1) / _tilesDown)
        need |= kUpper;
    if ((s.edgeFlags & need) != need)
        return false;
    // Counted only when the answer is yes, once per call; provider 0 is left out.
    if (s.provider && gProviderCounter)
        gProviderCounter(s.provider);
    return true;
}

} // namespace ku::ZARN
