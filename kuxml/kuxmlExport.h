#pragma once

// The library is built with hidden visibility; only the ku::xml classes that
// the program links against carry this mark.
#if defined(KUXML_BUILDING)
#define KUXML_EXPORT __attribute__((visibility("default")))
#else
#define KUXML_EXPORT
#endif
