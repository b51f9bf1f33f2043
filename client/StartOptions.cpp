/*
 * Sorts the command line in one pass, starting after argument 0. Each argument takes the first
 * branch that fits, and a file field keeps its first match: "a.kml b.kml c.kua" sets kmlFile to
 * a.kml and kuaFile to c.kua, and b.kml is ignored.
 */
#include "StartOptions.h"

namespace ku::client {

StartOptions parseStartOptions(const ku::system::CommandLineOptions& options)
{
    StartOptions out;
    for (int i = 1; i < options.argc(); ++i) {
        const QString arg = QString::fromStdWString(options.argv(i));
        // This looks for the bare letters without a dot, so "kmlnotes" sets the flag but not
        // kmlFile.
        if (i == 1)
            out.firstArgumentIsFile = arg.contains(QLatin1String("kml"), Qt::CaseInsensitive) ||
                                      arg.contains(QLatin1String("kua"), Qt::CaseInsensitive);
        if (arg == QLatin1String("-setDX"))
            out.setDX = true;
        else if (arg == QLatin1String("-setOGL"))
            out.setOGL = true;
        else if (arg == QLatin1String("-usecwd"))
            out.useCwd = true;
        else if (arg == QLatin1String("--dx"))
            out.dx = true;
        else if (arg == QLatin1String("--ogl"))
            out.ogl = true;
        else if (arg.contains(QLatin1String(".qsf")) && out.workspace.isEmpty())
            out.workspace = arg;
        else if (arg.contains(QLatin1String(".kml"), Qt::CaseInsensitive) && out.kmlFile.isEmpty())
            out.kmlFile = arg;
        else if (arg.contains(QLatin1String(".kua"), Qt::CaseInsensitive) && out.kuaFile.isEmpty())
            out.kuaFile = arg;
    }
    return out;
}

}  // namespace ku::client
