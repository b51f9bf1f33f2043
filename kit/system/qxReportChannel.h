// Internal links of the report code: how it writes to an attached kit file
// (installed by the file code, which knows qxFile) and where the error
// handler's text block comes from.
#pragma once

#include <cstddef>

class qxFile;

struct qxReportFileOperations {
    void (*write)(qxFile* file, const char* text, size_t length);
    void (*flush)(qxFile* file);
    void (*take)(qxFile* file);
    void (*release)(qxFile* file);
};

void qxReportSetFileOperations(const qxReportFileOperations* operations);
void qxReportSetAssertOnErrors(bool value);

// The error handler's formatting block: from the system memory object.
void* qxReportAllocate(size_t size);
void qxReportFree(void* block);
