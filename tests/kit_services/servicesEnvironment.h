// The test program's kit: started once with settings text in memory and a
// report handler that records what is reported and answers as told.
#pragma once

#include "qxObject.h"

#include <string>
#include <vector>

struct CapturedReport {
    int level;
    std::string text;
};

std::vector<CapturedReport>& capturedReports();
void clearReports();
// The answer of the capturing handler (default kContinue).
void setReportAnswer(int answer);
bool reportsContain(const std::string& part);
// The capturing handler itself, to put back after a test replaced it.
int captureReport(int level, const char* text);

// Releases a kit object at the end of a scope.
template <class T>
struct Held {
    T* p;
    explicit Held(T* object) : p(object) {}
    ~Held() { qxRelease(p); }
    T* operator->() const { return p; }
    T* get() const { return p; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// What the kit's start-up wrote to standard output and standard error.
const std::string& startUpOutput();
const std::string& startUpErrors();
// Whether the calling thread is the one that started the kit.
bool isStartUpThread();

// The settings text the kit was started with.
extern const char* const kTestSettings;

// A fresh folder under TMPDIR, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;

private:
    std::string _path;
};
