#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxImage.h"

// An image through the object model, released at the end of the scope.
struct ImageHolder {
    qxImage* image;
    ImageHolder() : image(qxCreateImage(nullptr)) {}
    ~ImageHolder() { if (image) image->unref(); }
    qxImage* operator->() const { return image; }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
};

std::string tempPath(const std::string& name);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
void put32(std::vector<uint8_t>& out, uint32_t v);
