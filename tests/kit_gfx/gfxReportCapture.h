// Collects the kit's reports while alive, for tests of refused requests.
#pragma once

#include <string>
#include <vector>

#include "qxReport.h"

// Only one capture may be alive at a time: the handler is a static function and finds its object
// through the single static pointer.
class GfxReportCapture {
public:
    GfxReportCapture() : _previous(qxSetReportHandler(&handle)) { sActive = this; }
    ~GfxReportCapture()
    {
        qxSetReportHandler(_previous);
        sActive = nullptr;
    }
    GfxReportCapture(const GfxReportCapture&) = delete;
    GfxReportCapture& operator=(const GfxReportCapture&) = delete;

    int errors() const { return _errors; }
    const std::vector<std::string>& texts() const { return _texts; }

private:
    static int handle(int level, const char* text)
    {
        if (sActive) {
            // Lower levels are more severe, so errors are counted at kError and below, while texts
            // of every level are kept, a null one as an empty string.
            if (level <= qxReportLevel::kError)
                ++sActive->_errors;
            sActive->_texts.emplace_back(text ? text : "");
        }
        return kContinue;
    }
    static inline GfxReportCapture* sActive = nullptr;
    qxReportHandler _previous;
    int _errors = 0;
    std::vector<std::string> _texts;
};
