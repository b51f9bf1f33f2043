// The Direct3D image classes: created for the generic image, kept in kit
// files in the portable layout and brought back to the platform layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kitGfxImageTestSupport.h"
#include "qxDxImage.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"

TEST(qxDxImage, CreatedByNameWithTheImageBehaviour)
{
    qxObject* object = qxCreateInstanceByName("qxImage");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->getMeta()->getName(), "qxDx8Image");
    auto* image = static_cast<qxImage*>(object);
    // Platform rows: padded to 4 bytes.
    ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_888_24, 3, 2));
    EXPECT_EQ(image->_bytesPerRow, 12);
    EXPECT_EQ(image->_imageSize, 24);
    // The surface header is a run-time field of the DX classes only.
    qxMetaField* header = qxDxImage::getMetaObject()->getMetaFieldByName("_ddsHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->_persistent);
    EXPECT_EQ(qxImage::getMetaObject()->getMetaFieldByName("_ddsHeader"), nullptr);
    object->unref();
    qxObject* converter = qxCreateInstanceByName("qxImageConvert");
    ASSERT_NE(converter, nullptr);
    EXPECT_STREQ(converter->getMeta()->getName(), "qxDxImageConvert");
    converter->unref();
}

TEST(qxDxImage, KitFileRoundTrip)
{
    const uint8_t portable[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    qxImage* image = qxCreateImage(nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->setupPortable(portable, QX_GFX_TEXTURE_FORMAT_RGB_888_24, 3, 2));
    image->setNameString("tile");
    std::vector<uint8_t> platform(image->_pImage, image->_pImage + image->_imageSize);

    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_NE(out, nullptr);
    out->addObject(image, "root");
    std::string path = tempPath("image.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    // The file holds the portable layout: unpadded rows, red first.
    EXPECT_EQ(image->_bytesPerRow, 9);
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_OGL));
    image->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(path.c_str()), 0);
    auto* read = static_cast<qxImage*>(in->getObjectByName("root"));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->getMeta()->getName(), "qxDx8Image");
    EXPECT_EQ(read->_bytesPerRow, 12);
    EXPECT_EQ(read->_order, uint32_t(QX_GFX_IMAGE_ORDER_DX));
    ASSERT_GE(read->_imageSize, 24);
    EXPECT_EQ(0, std::memcmp(read->_pImage, platform.data(), platform.size()));
    EXPECT_STREQ(read->getNameString(), "tile");
    in->unref();
    std::remove(path.c_str());
}
