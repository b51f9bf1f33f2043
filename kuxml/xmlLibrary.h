#pragma once

namespace ku::xml {

// Keeps the Xerces-C platform initialised while it lives. Each owning
// context holds one use of the guard; the last use deletes it, and the next
// getInstance() after that makes (and initialises) a fresh one.
class xmlLibrary {
public:
    // The guard of the process, with one more use taken on it.
    static xmlLibrary* getInstance();
    // Gives a use back; the last one deletes the guard.
    static void releaseInstance(xmlLibrary* guard);

    virtual ~xmlLibrary();

    xmlLibrary(const xmlLibrary&) = delete;
    xmlLibrary& operator=(const xmlLibrary&) = delete;

private:
    xmlLibrary();

    unsigned uses = 0;
};

}  // namespace ku::xml
