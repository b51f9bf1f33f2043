#include "kuxml/context.h"

#include "kuxml/xmlLibrary.h"

namespace ku::xml {

context* context::theContext = nullptr;

context::context()
    : owns(false), library(xmlLibrary::getInstance())
{
    owns = library != nullptr;
}

context::context(const context& other)
    : owns(other.owns), library(other.library)
{
    other.owns = false;
}

context& context::operator=(const context& other)
{
    if (&other == this)
        return *this;
    if (library != other.library) {
        if (owns)
            xmlLibrary::releaseInstance(library);
        owns = other.owns;
    } else if (other.owns) {
        // Both held a use of the same guard; one owner is left.
        if (owns)
            xmlLibrary::releaseInstance(library);
        owns = true;
    }
    other.owns = false;
    library = other.library;
    return *this;
}

context::~context()
{
    // Only the singleton itself clears the singleton pointer; a copy going
    // away must not orphan it.
    if (theContext == this)
        theContext = nullptr;
    if (owns)
        xmlLibrary::releaseInstance(library);
}

context* context::getTheSingleton()
{
    if (!theContext)
        theContext = new context();
    return theContext;
}

void context::destroySingleton()
{
    if (theContext)
        delete theContext;
}

}  // namespace ku::xml
