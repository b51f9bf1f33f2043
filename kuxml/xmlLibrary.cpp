#include "kuxml/xmlLibrary.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace ku::xml {

namespace {
// Cleared when the guard goes: a deleted guard is never handed out again.
xmlLibrary* theGuard = nullptr;
}  // namespace

xmlLibrary* xmlLibrary::getInstance()
{
    if (!theGuard)
        theGuard = new xmlLibrary();
    ++theGuard->uses;
    return theGuard;
}

void xmlLibrary::releaseInstance(xmlLibrary* guard)
{
    if (guard && --guard->uses == 0)
        delete guard;
}

xmlLibrary::xmlLibrary()
{
    try {
        xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale);
    } catch (const xercesc::XMLException&) {
        // A failed start shows later as a parse failure.
    }
}

xmlLibrary::~xmlLibrary()
{
    if (theGuard == this)
        theGuard = nullptr;
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (const xercesc::XMLException&) {
    }
}

}  // namespace ku::xml
