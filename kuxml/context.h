#pragma once

#include "kuxml/kuxmlExport.h"

namespace ku::xml {

class xmlLibrary;

// The process-wide XML context: keeps the Xerces-C platform initialised from
// the first getTheSingleton() until destroySingleton(). Documents returned by
// reader::read must be released before the context goes.
class KUXML_EXPORT context {
public:
    // Ownership of the platform guard moves to the new object.
    context(const context& other);
    context& operator=(const context& other);
    ~context();

    static context* getTheSingleton();
    static void destroySingleton();

    static context* theContext;

private:
    context();

    // The pair acts as an owning pointer whose ownership moves on copy, so the
    // source of a copy gives its flag up.
    mutable bool owns;
    xmlLibrary* library;
};

}  // namespace ku::xml
