/*
 * Loads the module libraries that a revision 1 application section lists. handle() finds the
 * modules element, derives the program's folder from the path of the running executable and passes
 * each module text through modulePath(), which accepts a path only if it lies within that folder.
 * Accepted paths go to the library loader and its result to the module manager; refused ones are
 * reported on stderr.
 */
#include "module/ModuleHandlerVer1.h"

#include "kufile/path.h"
#include "kusystem/ProcessInfo.h"
#include "kuxml/pathFinder.h"
#include "kuxml/tree.h"
#include "plugrack/Module.h"

#include <xercesc/dom/DOMNodeList.hpp>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace ku::client::module {

namespace {

QString fromXml(const ku::xml::xmlString& s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

bool nameIs(xercesc::DOMNode* node, const char16_t* name)
{
    const XMLCh* n = node->getNodeName();
    return n && std::u16string_view(n) == name;
}

}  // namespace

std::wstring ModuleHandlerVer1::modulePath(const std::wstring& programFolder, const std::wstring& text,
                                           std::string* refusal)
{
    const QString joined = QString::fromStdWString(programFolder + text);
    // A workspace file may come from anywhere (the command line, a second
    // start): it must not make the program run code from outside its folder.
    const QString folder = QDir::cleanPath(QFileInfo(QString::fromStdWString(programFolder)).canonicalFilePath());
    QFileInfo info(joined);
    // canonicalFilePath() follows symbolic links, so a link inside the folder that leads outside
    // is refused too. It is empty for a missing file, hence the purely textual cleanPath() there:
    // "/opt/app/../x.so" becomes "/opt/x.so" and fails the test below.
    const QString real = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(joined);
    // The added slash keeps "/opt/app2/x.so" from passing as part of "/opt/app". An empty folder,
    // one that could not be resolved, refuses everything.
    if (folder.isEmpty() || !(real.startsWith(folder + QLatin1Char('/')) || real == folder)) {
        if (refusal)
            *refusal = "it lies outside the program's folder";
        return {};
    }
    return joined.toStdWString();
}

bool ModuleHandlerVer1::handle(xercesc::DOMNode*& section)
{
    if (!section)
        return false;
    ku::xml::tree app(section);
    if (app.getValue(u"/application/revision") != u"1")
        return false;
    xercesc::DOMNode* modules = ku::xml::pathFinder().find(section, u"/application/modules");
    if (!modules)
        return false;

    ku::file::path exe(ku::system::ProcessInfo::getExecutablePath());
    const std::wstring folder = exe.removeTail().get();
    auto* context = ku::module::ModuleContext::sGetSingleton();

    xercesc::DOMNodeList* children = modules->getChildNodes();
    for (XMLSize_t i = 0; i < children->getLength(); ++i) {
        xercesc::DOMNode* child = children->item(i);
        if (!nameIs(child, u"module"))
            continue;
        const std::wstring text = fromXml(ku::xml::tree(child).getValue(u"/module")).toStdWString();
        std::string refusal;
        const std::wstring full = modulePath(folder, text, &refusal);
        // A refused module is skipped; those after it are still loaded and the section still
        // counts as handled.
        if (full.empty()) {
            std::fprintf(stderr, "Solvane: module \"%ls\" refused: %s\n", text.c_str(), refusal.c_str());
            continue;
        }
        context->getModuleManager()->load(context->getLibraryLoader()->load(full.c_str()));
    }
    return true;
}

}  // namespace ku::client::module
