#pragma once

#include "kusystem/CommandLineOptions.h"

#include <QString>

namespace ku::client {

// What the command line asks for. Each argument is one word: options match
// whole arguments, so a file name that contains an option's letters, or blanks,
// stays intact.
struct StartOptions {
    bool setDX = false;   // "-setDX": store DirectX as the default, end
    bool setOGL = false;  // "-setOGL": store OpenGL as the default, end
    bool useCwd = false;  // "-usecwd": the program's folder is the root
    bool dx = false;      // "--dx": DirectX for this run
    bool ogl = false;     // "--ogl": OpenGL for this run (wins over "--dx")
    QString workspace;    // the first argument containing ".qsf"
    QString kmlFile;      // the first other argument containing ".kml" (any case)
    QString kuaFile;      // else the first containing ".kua" (any case)
    // Whether the first argument names a KML or meta-value file ("kml" or
    // "kua" in any case): the splash then keeps its size and no timer hides it.
    bool firstArgumentIsFile = false;
};

StartOptions parseStartOptions(const ku::system::CommandLineOptions& options);

}  // namespace ku::client
