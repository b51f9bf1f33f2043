/*
 * Follows extracted resources from creation to cleanup: the same request made twice gives two
 * paths, requests for unknown resources give an empty one, and cleanup removes the file and its
 * folder. The paths are taken first because the last checks need them after the files are gone.
 */
#include "sundry/BinRes.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using ku::common::BinRes;

TEST(BinRes, ExtractsIntoAPrivateFolderAndCleansUp)
{
    const QString first = QString::fromStdWString(BinRes::ExtractBinResource(L"PNG", 101, L"tmp.png"));
    const QString second = QString::fromStdWString(BinRes::ExtractBinResource(L"PNG", 101, L"tmp.png"));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second); // no shared "tmp.png" between callers
    EXPECT_FALSE(QImage(first).isNull());
    const QFileInfo folder(QFileInfo(first).absolutePath());
    // The mask leaves nothing only if group and others can neither read nor write.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // A name cannot lead out of the folder.
    const QString escaped = QString::fromStdWString(BinRes::ExtractBinResource(L"PNG", 101, L"../../evil.png"));
    EXPECT_EQ(QFileInfo(escaped).absolutePath(), folder.absoluteFilePath());

    EXPECT_TRUE(BinRes::ExtractBinResource(L"PNG", 99999, L"x.png").empty());
    EXPECT_TRUE(BinRes::ExtractBinResource(L"BMP", 101, L"x.bmp").empty());

    BinRes::cleanup();
    EXPECT_FALSE(QFile::exists(first));
    // The static call asks the file system again, whereas folder may answer from cached data.
    EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath()));
    BinRes::cleanup(); // twice is harmless
}
