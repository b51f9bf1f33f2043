// The module library of the layers: the module "LayerModule", which the
// program asks to open KML files, and the module window "LayerWindow" with the
// open database's layers.
#include "ILayerContext.h"
#include "LayerList.h"

#include "gui/IQtModuleWindow.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

namespace ku::layer {

namespace {

// The layers of the open database and the feature context come from the
// engine's database manager, which the module cannot reach yet.
const char* const kNoLayers = "The database's layers are not available yet.";

class LayerModule final : public ku::module::IModule, public ILayerContext, public ITourContext {
public:
    bool init(void*) override { return true; }
    bool shutdown(void*) override { return true; }

    bool openFile(const QString& path) override
    {
        std::fprintf(stderr, "Solvane: LayerModule: cannot open \"%s\": loading KML files is not available yet\n",
                     path.toLocal8Bit().constData());
        return false;
    }
    void openDataImporter() override
    {
        std::fprintf(stderr, "Solvane: LayerModule: the data importer is not available yet\n");
    }
    bool mayClose() override { return true; }

    void readTourState(int32_t* a, int32_t* b, int32_t* c) override
    {
        for (int32_t* v : {a, b, c})
            if (v)
                *v = 0;
    }
    void applyTourState(int32_t, int32_t, int32_t) override {}
    void playTour() override { std::fprintf(stderr, "Solvane: LayerModule: tours are not available yet\n"); }
};

class LayerWindow final : public ku::client::IQtModuleWindow {
public:
    QWidget* getWidget(QWidget* parent) override
    {
        if (!_widget) {
            _widget = new LayerList(parent);
            _widget->setUnavailable(QApplication::translate("LayerWindow", kNoLayers));
            std::fprintf(stderr, "Solvane: LayerWindow: the database's layers are not available yet\n");
        } else if (parent && _widget->parentWidget() != parent) {
            _widget->setParent(parent);
        }
        return _widget;
    }

private:
    QPointer<LayerList> _widget;
};

struct ModuleTrait {
    static const wchar_t* name() { return L"LayerModule"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IModule"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<LayerModule, ku::module::IModule>(wanted);
    }
};

struct WindowTrait {
    static const wchar_t* name() { return L"LayerWindow"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtModuleWindow"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<LayerWindow, ku::client::IQtModuleWindow>(wanted);
    }
};

const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<ModuleTrait>::instance());
    lib->add(ku::component::ComponentInfo<WindowTrait>::instance());
    return true;
}();

}  // namespace

}  // namespace ku::layer

PARTLOOM_LIBRARY_EXPORTS()
