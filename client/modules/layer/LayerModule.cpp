// The module library of the layers: the module "LayerModule", which the
// program asks to open KML files, and the module window "LayerWindow" with the
// open database's layers.
#include "ILayerContext.h"
#include "LayerList.h"

#include "core/API.h"
#include "core/Contexts.h"
#include "gui/IQtModuleWindow.h"
#include "modules/ModuleComponents.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"
#include "scaffold/ApiLoader.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ku::layer {

namespace {

// The engine, bound once for the module and its window; let go at shutdown.
struct Engine {
    ku::ZARN::ApiLoader loader;
    ku::ZARN::API* api = nullptr;
    // Set for good by release(); from then on get() returns null instead of binding the engine
    // again.
    bool released = false;

    // Binds the engine on first use and returns the same pointer afterwards. While api is still
    // null each call tries again, until release(), so callers must be ready for null.
    ku::ZARN::API* get()
    {
        if (!api && !released && (loader.isOpen() || loader.open()))
            loader.loadAPI(api);
        return api;
    }
    ku::ZARN::LandbookContext* features()
    {
        ku::ZARN::API* a = get();
        return a ? a->getLandbookContext() : nullptr;
    }
    void release()
    {
        if (api)
            loader.releaseAPI();
        api = nullptr;
        released = true;
    }
};

Engine& engine()
{
    static Engine* e = new Engine; // outlives the module's objects
    return *e;
}

// A file that does not open: the user reads why, in a box where there is a
// screen, in the log where there is none. Always false.
bool refuse(const QString& path, const QString& why)
{
    // The two-argument arg() fills both places in one pass, so a path such as "a%2.kml" keeps its
    // own "%2".
    const QString text = QStringLiteral("The file %1 could not be opened: %2").arg(path, why);
    std::fprintf(stderr, "Solvane: LayerModule: cannot open \"%s\": %s\n", path.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
    // These two platforms put nothing on a screen, and the modal box would wait for a click that
    // cannot come.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::warning(nullptr, QStringLiteral("Solvane"), text);
    return false;
}

// The layer window's list follows the database: filled when it opens,
// emptied when it closes.
class LayerWindow;
// The LayerWindow objects now alive: the constructor adds, the destructor removes, and
// LayerModule::shutdown() walks the list to detach them from the engine.
std::vector<LayerWindow*>& windows()
{
    static std::vector<LayerWindow*> list;
    return list;
}

// Joins the list widget to the engine. Status events come in from the engine and lead to refill();
// clicks come in from the widget and go through toggle() to the engine.
class LayerWindow final : public ku::client::IQtModuleWindow, public ku::ZARN::StatusObserver {
public:
    LayerWindow() { windows().push_back(this); }
    ~LayerWindow() override
    {
        // The engine holds a pointer to this object as its observer, so that has to be withdrawn
        // before the object is gone.
        detach();
        auto& list = windows();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    // The first call creates the widget, signs up for status events and fills the list, which
    // covers a database that is already open. Later calls return the same widget, moved to the new
    // parent if one is given. Without an engine the widget is still made and shows the reason.
    QWidget* getWidget(QWidget* parent) override
    {
        if (!_widget) {
            _widget = new LayerList(parent);
            _widget->setToggleHandler([this](const QString& name, bool visible) { return toggle(name, visible); });
            if (ku::ZARN::API* api = engine().get()) {
                _connection = api->getConnectionContext();
                if (_connection)
                    _connection->addStatusObserver(this);
            }
            refill();
        } else if (parent && _widget->parentWidget() != parent) {
            _widget->setParent(parent);
        }
        return _widget;
    }

    // Runs both from shutdown() and from the destructor, so it clears _connection to make a second
    // call harmless. Once the engine is released its connection context must not be touched, hence
    // the test of released.
    void detach()
    {
        if (_connection && !engine().released)
            _connection->removeStatusObserver(this);
        _connection = nullptr;
    }

    // Reads the layers afresh and shows either them or the reason there are none; an empty layer
    // list is taken to mean that no database is open. Does nothing before getWidget() has made the
    // widget.
    void refill()
    {
        if (!_widget)
            return;
        ku::ZARN::LandbookContext* features = engine().features();
        if (!features) {
            _widget->setUnavailable(QApplication::translate("LayerWindow", "The engine could not be loaded."));
            return;
        }
        _layers = features->getDatabaseLayers();
        if (_layers.empty()) {
            _widget->setUnavailable(QApplication::translate("LayerWindow", "No database is open."));
            return;
        }
        std::vector<Layer> rows;
        for (const ku::ZARN::DatabaseLayer& l : _layers)
            rows.push_back({QString::fromStdU16String(l.name), l.visible});
        _widget->setLayers(rows);
    }

    // Finds the engine's index for the name among the layers read by the last refill(). False, for
    // an unknown name, a missing engine or the engine's own refusal, makes LayerList put the check
    // box back.
    bool toggle(const QString& name, bool visible)
    {
        ku::ZARN::LandbookContext* features = engine().features();
        for (const ku::ZARN::DatabaseLayer& l : _layers)
            if (QString::fromStdU16String(l.name) == name)
                return features && features->setDatabaseLayerVisible(l.index, visible);
        return false;
    }

    void statusChanged(const ku::ZARN::StatusEvent&) override {}
    void statusNotice(const ku::ZARN::StatusEvent&) override {}
    void statusError(const ku::ZARN::StatusEvent&) override {}
    // Logging in or out changes which database is open, so both reload the whole list; the other
    // status events are ignored.
    void loggedIn(const ku::ZARN::StatusEvent&) override { refill(); }
    void loggedOut(const ku::ZARN::StatusEvent&) override { refill(); }

private:
    // A Qt parent may delete the widget first; the QPointer then turns null and refill() returns
    // early instead of using a dead widget.
    QPointer<LayerList> _widget;
    ku::ZARN::ConnectionContext* _connection = nullptr;
    std::vector<ku::ZARN::DatabaseLayer> _layers;
};

class LayerModule final : public ku::module::IModule, public ILayerContext, public ITourContext {
public:
    bool init(void*) override { return true; }
    bool shutdown(void*) override
    {
        // The order matters: observers can be withdrawn only while the engine is bound, since
        // detach() skips that step after release(), and the references to loaded objects are
        // dropped before the engine they came from is let go.
        for (LayerWindow* w : windows())
            w->detach();
        _loaded.clear();
        engine().release();
        return true;
    }

    // The file's features join the feature context and stay while the
    // module lives.
    bool openFile(const QString& path) override
    {
        ku::ZARN::LandbookContext* features = engine().features();
        if (!features)
            return refuse(path, QStringLiteral("the engine could not be loaded"));
        // loadFile() can fail in two ways, with a null object or by throwing the reason as a
        // std::u16string; both end in refuse(), whose false becomes the result here.
        try {
            ku::ZARN::LandbookContext::ObjectRef object = features->loadFile(path.toStdU16String().c_str(), 0);
            if (!object)
                return refuse(path, QStringLiteral("it holds no places"));
            _loaded.push_back(std::move(object));
            return true;
        } catch (const std::u16string& why) {
            return refuse(path, QString::fromStdU16String(why));
        }
    }
    void openDataImporter() override
    {
        std::fprintf(stderr, "Solvane: this version has no data importer\n");
    }
    bool mayClose() override { return true; }

    void readTourState(int32_t* a, int32_t* b, int32_t* c) override
    {
        // A caller may pass null for a value it does not want.
        for (int32_t* v : {a, b, c})
            if (v)
                *v = 0;
    }
    void applyTourState(int32_t, int32_t, int32_t) override {}
    void playTour() override { std::fprintf(stderr, "Solvane: this version plays no tours\n"); }

private:
    std::vector<ku::ZARN::LandbookContext::ObjectRef> _loaded;
};

struct Names {
    static constexpr const wchar_t* module = L"LayerModule";
    static constexpr const wchar_t* window = L"LayerWindow";
};
// Exists for its initializer, which registers both components while the library is being loaded,
// before anyone can ask for them by name.
const bool registered = ku::client::ModuleComponents<Names, LayerModule, LayerWindow>::add();

}  // namespace

}  // namespace ku::layer

PARTLOOM_LIBRARY_EXPORTS()
