#pragma once

#include <string>

#include <xercesc/util/XercesDefs.hpp>

namespace ku::xml {

// Text of the library: 16-bit code units, the unit of Xerces-C's XMLCh.
using xmlString = std::basic_string<XMLCh>;

}  // namespace ku::xml
