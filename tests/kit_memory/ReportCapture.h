// Collects the reports of a scope instead of printing them.
#pragma once

#include "qxReport.h"

#include <string>
#include <vector>

// Swaps in its own report handler for the life of an object and puts the previous one back at the
// end; reports land in one static list, which each construction empties.
class ReportCapture {
public:
    ReportCapture() : _previous(qxSetReportHandler(&ReportCapture::handle)) { reports().clear(); }
    ~ReportCapture() { qxSetReportHandler(_previous); }

    struct Report {
        int level;
        std::string text;
    };
    static std::vector<Report>& reports()
    {
        static std::vector<Report> r;
        return r;
    }

private:
    static int handle(int level, const char* text)
    {
        reports().push_back({level, text});
        return kContinue;
    }
    qxReportHandler _previous;
};
