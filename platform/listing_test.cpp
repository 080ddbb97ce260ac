/*
 * Fills a temporary folder with a 5-byte file, an empty file dated before 1970, a folder and a
 * link, all named like files. It then checks that the listing returns each name once and that only
 * the two plain files get a stat. The link points at the regular file, so its rejection shows that
 * links are not followed.
 */
#include "platform/listing.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <set>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderListing, RegularFilesWithSizeAndTime) {
    test::TempFolder tmp;
    test::write_bytes(tmp / "a.z64", "12345");
    test::write_bytes(tmp / "old.z64", "");
    fs::create_directories(tmp / "dir.z64");
    fs::create_symlink(tmp / "a.z64", tmp / "link.z64");
    // The 999999 microseconds must be dropped, leaving the whole second.
    struct timeval tv[2] = {{1600000000, 999999}, {1600000000, 999999}};
    ASSERT_EQ(::utimes((tmp / "a.z64").c_str(), tv), 0);
    struct timeval old[2] = {{-5, 0}, {-5, 0}};
    ASSERT_EQ(::utimes((tmp / "old.z64").c_str(), old), 0);

    auto listing = FolderListing::open(tmp.path());
    ASSERT_TRUE(listing);
    std::set<std::string> names;
    while (auto n = listing->next_name()) names.insert(*n);
    EXPECT_FALSE(listing->failed());
    EXPECT_EQ(names, (std::set<std::string>{"a.z64", "old.z64", "dir.z64", "link.z64"}));

    auto a = listing->regular_file("a.z64");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->mtime, 1600000000);
    EXPECT_EQ(listing->regular_file("old.z64")->mtime, 0);
    EXPECT_FALSE(listing->regular_file("dir.z64"));
    EXPECT_FALSE(listing->regular_file("link.z64"));
    EXPECT_FALSE(listing->regular_file("gone.z64"));

    EXPECT_FALSE(FolderListing::open(tmp / "missing"));
    EXPECT_FALSE(FolderListing::open(tmp / "a.z64"));
    EXPECT_FALSE(FolderListing::open(""));
}

} // namespace
} // namespace orv::platform
