#pragma once

// Placemarks from the geocoder's and the directory search's replies, and
// from a bare position.
#include "landbook/Features.h"

#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

// The geocoder's reply in the meta-value format: its first item must be a
// "geocodeResponse" struct. length counts characters. Errors are thrown as
// wide texts.
landbook::RefPtr<landbook::Placemark> parseGeocoderResponse(const char16_t* text, size_t length, uint16_t access);

// The directory search's reply: records of "[" name "]" and keyed words up
// to a word beginning with "}". Null for no text; never an error.
landbook::RefPtr<landbook::Folder> parseSearchResults(const char16_t* text, size_t length, uint16_t access);

// A placemark at (a, b) with the default style and a view there.
landbook::RefPtr<landbook::Placemark> createPlacemark(double a, double b, uint16_t access);

// Longest name and longest line of a search record; longer ones are cut.
constexpr size_t maxSearchName = 509;
constexpr size_t maxSearchLine = 799;

} // namespace ku::ZARN
