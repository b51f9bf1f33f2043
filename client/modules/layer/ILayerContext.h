#pragma once

#include <QString>

#include <cstdint>

#define LAYERMODULE_API __attribute__((visibility("default")))

namespace ku::layer {

// What the program asks of the layer module, reached by a cross-cast from the
// "LayerModule" module.
class LAYERMODULE_API ILayerContext {
public:
    virtual ~ILayerContext() = default;
    // Loads a KML or meta-value file into the view's features; false (with a
    // message) when it cannot.
    virtual bool openFile(const QString& path) = 0;
    virtual void openDataImporter() = 0;
    // False when the module refuses to let the program end.
    virtual bool mayClose() = 0;
};

class LAYERMODULE_API ITourContext {
public:
    virtual ~ITourContext() = default;
    virtual void readTourState(int32_t* a, int32_t* b, int32_t* c) = 0;
    virtual void applyTourState(int32_t a, int32_t b, int32_t c) = 0;
    virtual void playTour() = 0;
};

}  // namespace ku::layer
