#include "installer/CopyTransaction.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using installer::TCopyTransaction;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

TEST(CopyTransaction, KeepsPermissionBitsAndLeavesNoSideFiles)
{
    TTempDir dir;
    WriteFile(dir / "tool", "#!/bin/sh\n");
    fs::permissions(dir / "tool", fs::perms(0750));
    fs::create_directory(dir / "target");
    WriteFile(dir / "target" / "tool", "old");
    {
        TCopyTransaction copy;
        copy.CopyFile(dir / "tool", dir / "target" / "tool");
        copy.CopyFile(dir / "tool", dir / "target" / "added");
        copy.Commit();
    }
    EXPECT_EQ(ReadFile(dir / "target" / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(dir / "target" / "tool").permissions(), fs::perms(0750));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "target"), fs::directory_iterator()), 2);
}

TEST(CopyTransaction, DestroyedWithoutCommitRestoresEverything)
{
    TTempDir dir;
    WriteFile(dir / "new", "new");
    fs::create_directory(dir / "target");
    WriteFile(dir / "target" / "old", "old");
    {
        TCopyTransaction copy;
        copy.CreateFolder(dir / "target" / "a" / "b");
        copy.CopyFile(dir / "new", dir / "target" / "old");
        copy.CopyFile(dir / "new", dir / "target" / "a" / "b" / "added");
        EXPECT_THROW(copy.CopyFile(dir / "missing", dir / "target" / "x"), std::system_error);
    }
    EXPECT_EQ(ReadFile(dir / "target" / "old"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "target"), fs::directory_iterator()), 1);
}
