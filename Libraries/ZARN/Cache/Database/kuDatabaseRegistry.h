#pragma once

// A database's meta text parsed into a tree: every key of the configuration
// root plus the sections only a database has (vector fade-outs, road levels,
// and the export section with layers, places, styles and providers).
#include "core/kuRoot.h"

namespace ku::ZARN {

class kuDatabaseRegistry : public kuRoot {
public:
    kuDatabaseRegistry();
    ~kuDatabaseRegistry() override;

    struct Vectors : kuMetaStruct {
        ~Vectors() override { clearChildren(); }
        struct FadeOut : kuMetaStruct {
            ~FadeOut() override { clearChildren(); }
            kuMetaFloat channel[5];
        };
        FadeOut fadeOut;
    };
    struct RoadInfo : kuMetaStruct {
        ~RoadInfo() override { clearChildren(); }
        struct Levels : kuMetaStruct {
            ~Levels() override { clearChildren(); }
            kuMetaFloat level[23];
        };
        Levels levels;
    };
    struct Export : kuMetaStruct {
        ~Export() override { clearChildren(); }
        struct Places : kuMetaStruct {
            ~Places() override { clearChildren(); }
            kuMetaStruct newWorldPlaces;
            kuMetaStruct newHiresPlaces;
            kuMetaStruct recentPlaces;
        };
        struct Style : kuMetaStruct {
            ~Style() override { clearChildren(); }
            kuMetaStruct attr;
            kuMetaStruct range;
        };
        struct Provider : kuMetaStruct {
            ~Provider() override { clearChildren(); }
            kuMetaStruct info;
        };
        kuMetaStruct layers;
        kuMetaStruct channelLODs;
        kuMetaStruct categories;
        kuMetaStruct results;
        kuMetaStruct recentSearches;
        Places places;
        Style style;
        Provider provider;
        kuMetaStruct validservers;
    };

    Vectors vectors;
    RoadInfo roadInfo;
    Export exports; // "export" in the text

    // Parses meta text into the registry with its own templates; what was
    // read before an error stays.
    kuParseStatus parseText(const char16_t* text, int64_t length);
    kuParseStatus parseUtf8Text(const char* bytes, size_t length);

    // Copies the values the text set, section by section, into the target.
    void applyTo(kuRoot& target) const;

    // Copies the set values of source into target, pairing struct children
    // by position. A float never counts as set.
    static void copySetValues(const kuValue* source, kuValue* target);
};

} // namespace ku::ZARN
