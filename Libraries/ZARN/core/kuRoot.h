/*
 * Declares the configuration tree: a root with loose keys and nested groups, where each group is a
 * kuMetaStruct whose typed keys are plain members. One instance sits behind the static functions,
 * and initKeys has to run on it before the keys carry their names and defaults. Engine code then
 * reads a key straight through the members, as the measure shapes do with model.radius. The
 * members own their storage, so a key lives exactly as long as its group, and the groups live as
 * long as the root.
 */
#pragma once

// The engine's configuration: one struct of typed keys with defaults.
#include "core/kuMetaValue.h"

namespace ku::ZARN {

class kuRoot : public kuMetaStruct {
public:
    // Only constructs the members. A root made this way still needs initKeys before its keys are
    // usable.
    kuRoot() = default;
    ~kuRoot() override;

    // The configuration root, created with its defaults on the first call;
    // null when it cannot be allocated.
    static kuRoot* getSingleton();
    // Callers have to expect null: kuEllipsoid::fromConfiguration tests the result and falls back
    // to its reference ellipsoid when there is no root.
    static kuRoot* peekSingleton();
    static void destroySingleton();

    // Names and binds every key with its default, which fixes the child order.
    void initKeys();

    struct Tabs : kuMetaStruct {
        // The call belongs in the destructor body of each group, because the body runs while the
        // member keys still exist. The base destructor runs only after they have been destroyed,
        // which is too late to deal with them as children.
        ~Tabs() override { clearChildren(); }
        kuMetaBool enableMyPlaces;
        kuMetaBool enableMeasuring;
        kuMetaBool enableOverlay;
        kuMetaBool showMeYP;
        kuMetaBool showMePopularLocations;
        kuMetaBool enableGeocoder;
    };
    struct View : kuMetaStruct {
        ~View() override { clearChildren(); }
        struct Vectors : kuMetaStruct {
            ~Vectors() override { clearChildren(); }
            // Reached as view.vectors.additionalLevels; terrain.additionalLevels is a separate key
            // with the same last name.
            kuMetaInt additionalLevels;
        };
        kuMetaUint backgroundColor;
        kuMetaUint mapColor;
        kuMetaFloat copyrightScale;
        kuMetaFloat copyrightPosX;
        kuMetaFloat copyrightPosY;
        kuMetaInt copyrightJustifyX;
        kuMetaInt copyrightJustifyY;
        Vectors vectors;
    };
    struct ClipInfo : kuMetaStruct {
        ~ClipInfo() override { clearChildren(); }
        kuMetaInt tileSize;
        kuMetaInt numLevels;
        kuMetaFloat scaleX;
        kuMetaFloat biasX;
        kuMetaFloat scaleY;
        kuMetaFloat biasY;
    };
    struct Model : kuMetaStruct {
        ~Model() override { clearChildren(); }
        // In kilometres, as the measure code passes it on as radiusKm. A value that is not finite
        // and above zero makes that code keep its reference ellipsoid.
        kuMetaDouble radius;
        // Used only from 0 up to but not including 1; outside that range the measure code ignores
        // the configured radius as well.
        kuMetaDouble flattening;
        kuMetaDouble elevationBias;
    };
    struct Terrain : kuMetaStruct {
        ~Terrain() override { clearChildren(); }
        kuMetaFloat blendSubLevels;
        kuMetaInt additionalLevels;
    };
    struct Synchronization : kuMetaStruct {
        ~Synchronization() override { clearChildren(); }
        kuMetaBool enable;
        kuMetaBool failed;
    };
    struct GlyphInfo : kuMetaStruct {
        ~GlyphInfo() override { clearChildren(); }
        kuMetaInt mapWidth;
        kuMetaInt mapHeight;
        kuMetaInt mapNumLods;
        kuMetaString fontFace;
        kuMetaInt fontAttr;
        kuMetaInt fontWeight;
        kuMetaInt fontMapCount;
        kuMetaInt fontMapFormat;
        kuMetaInt iconMapCount;
        kuMetaInt iconMapFormat;
    };
    struct Cache : kuMetaStruct {
        ~Cache() override { clearChildren(); }
        kuMetaInt texPriOffset;
        kuMetaInt texPriScale;
        kuMetaInt nodePriOffset;
        kuMetaInt nodePriScale;
        kuMetaInt qtPriOffset;
        kuMetaInt qtPriScale;
        kuMetaInt terrainPriOffset;
        kuMetaInt terrainPriScale;
        kuMetaInt queuedCount;
    };
    struct Server : kuMetaStruct {
        ~Server() override { clearChildren(); }
        kuMetaString host;
        kuMetaInt port;
        kuMetaString path;
        kuMetaDouble timeout;
        kuMetaInt retries;
        kuMetaInt dirdivsize;
        kuMetaInt dirdivnum;
        kuMetaBool logRequests;
        kuMetaInt minRootVersion;
        kuMetaInt maxRootVersion;
    };
    struct GeoSerServer : kuMetaStruct {
        ~GeoSerServer() override { clearChildren(); }
        kuMetaString host;
        kuMetaInt port;
        kuMetaString path;
        kuMetaDouble timeout;
    };
    struct YPSerServer : kuMetaStruct {
        ~YPSerServer() override { clearChildren(); }
        kuMetaString host;
        kuMetaInt port;
        kuMetaString path;
    };
    struct AuthServer : kuMetaStruct {
        ~AuthServer() override { clearChildren(); }
        kuMetaBool enable;
        kuMetaString host;
        kuMetaInt port;
        kuMetaString path;
        kuMetaDouble timeout;
        kuMetaInt retries;
        kuMetaBool logRequests;
        kuMetaBool secureSSL;
    };
    struct AuthInfo : kuMetaStruct {
        ~AuthInfo() override { clearChildren(); }
        kuMetaBool ignorePassword;
        kuMetaInt expiration;
        kuMetaInt refresh;
        kuMetaString cookie;
        kuMetaString message;
    };
    struct ServerProxy : kuMetaStruct {
        ~ServerProxy() override { clearChildren(); }
        kuMetaString host;
        kuMetaInt port;
        kuMetaInt type;
        kuMetaBool bypass;
    };

    // The order of these declarations sets construction and destruction order only; the order of
    // the children comes from initKeys.
    kuMetaString logFile;
    kuMetaBool logNoBuf;
    kuMetaString errFile;
    kuMetaBool errNoBuf;
    kuMetaBool useCWD;
    kuMetaBool compressPkts;
    kuMetaString fatalCrashMsg;
    kuMetaBool ldbBackdoor;
    kuMetaString ldbDllPath;
    kuMetaString ldbPath;
    kuMetaString ldbRootPath;
    kuMetaString ldbCopyrightPath;
    kuMetaBool ldbUseDiskCache;
    Tabs tabs;
    View view;
    ClipInfo tex1;
    Model model;
    Terrain terrain;
    Synchronization synchronization;
    GlyphInfo glyphInfo;
    Cache cache;
    Server server;
    GeoSerServer geoServer;
    YPSerServer ypServer;
    AuthServer authServer;
    AuthInfo authInfo;
    ServerProxy proxy;
    // A bare kuMetaStruct without typed members, so its entries cannot be reached as fields the
    // way those of the other groups can.
    kuMetaStruct templates;

private:
    // The one slot behind the static functions. As a static member that is not inline, it needs
    // its definition in exactly one source file.
    static kuRoot* sSingleton;
};

} // namespace ku::ZARN
