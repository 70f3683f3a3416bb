#include "installer/CopyTransaction.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using installer::TCopyTransaction;
using testsupport::ReadBytes;
using testsupport::TTempDir;
using testsupport::WriteBytes;

TEST(CopyTransaction, KeepsPermissionBitsAndLeavesNoSideFiles)
{
    TTempDir dir;
    WriteBytes(dir / "tool", "#!/bin/sh\n");
    fs::permissions(dir / "tool", fs::perms(0750));
    fs::create_directory(dir / "target");
    WriteBytes(dir / "target" / "tool", "old");
    {
        TCopyTransaction copy;
        copy.CopyFile(dir / "tool", dir / "target" / "tool");
        copy.CopyFile(dir / "tool", dir / "target" / "added");
        copy.Commit();
    }
    EXPECT_EQ(ReadBytes(dir / "target" / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(dir / "target" / "tool").permissions(), fs::perms(0750));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "target"), fs::directory_iterator()), 2);
}

TEST(CopyTransaction, DestroyedWithoutCommitRestoresEverything)
{
    TTempDir dir;
    WriteBytes(dir / "new", "new");
    fs::create_directory(dir / "target");
    WriteBytes(dir / "target" / "old", "old");
    {
        TCopyTransaction copy;
        copy.CreateFolder(dir / "target" / "a" / "b");
        copy.CopyFile(dir / "new", dir / "target" / "old");
        copy.CopyFile(dir / "new", dir / "target" / "a" / "b" / "added");
        EXPECT_THROW(copy.CopyFile(dir / "missing", dir / "target" / "x"), std::system_error);
    }
    EXPECT_EQ(ReadBytes(dir / "target" / "old"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "target"), fs::directory_iterator()), 1);
}
