// Shared pieces of the kit core tests: a capturing report handler with a
// scripted answer, and a fixture that runs each test inside one kit lifetime.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxCore.h"
#include "qxReport.h"

struct CapturedReport {
    int level;
    std::string text;
};

class ReportCapture {
public:
    explicit ReportCapture(int answer = kContinue);
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // Reports whose text contains the fragment.
    int count(const std::string& fragment) const;
    const std::vector<CapturedReport>& reports() const { return _reports; }
    void clear() { _reports.clear(); }

private:
    static int handle(int level, const char* text);
    static ReportCapture* sActive;
    qxReportHandler _previous;
    int _answer;
    std::vector<CapturedReport> _reports;
};

// Starts the kit for each test and stops it after.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
