#pragma once

// Places and camera views of the older meta-value text files (".kua", ".ini").
#include "landbook/Features.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ku::ZARN {

// A Folder of placemarks, one Placemark, a View of the file's last
// "[autopilot]" block, or null when the file holds neither. Errors are thrown
// as wide texts.
landbook::RefPtr<landbook::SchemaObject> importMetaFile(const std::u16string& path, uint16_t access);

// The same of a file's bytes already in memory (a download): nothing is
// read from the file system.
landbook::RefPtr<landbook::SchemaObject> importMetaData(const void* data, size_t size, uint16_t access);

// The View of the last "[autopilot]" block of a text, null without one.
landbook::RefPtr<landbook::View> readAutopilot(std::u16string_view text);

} // namespace ku::ZARN
