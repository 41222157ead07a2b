#include "net/base/diskcache.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace netbase {
namespace {

// A cache over a private folder, with hooks to age entries and to make file
// removal fail.
class TestCache : public FileDiskCache {
 public:
  using DiskCache::FilenameToId;
  using DiskCache::IdToFilename;
  void SetAge(const std::string& id, int64_t last_modified) {
    map_[id].last_modified = last_modified;
  }
  bool fail_delete = false;
  std::string undeletable_id;  // Its file (stream 0) cannot be removed.

 protected:
  bool DeleteFile(const std::string& filename) const override {
    if (!undeletable_id.empty() && filename == IdToFilename(undeletable_id, 0)) return false;
    return !fail_delete && FileDiskCache::DeleteFile(filename);
  }
};

class DiskCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovo-diskcache-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    folder_ = tmpl;
  }
  void TearDown() override {
    cache_.fail_delete = false;
    cache_.Purge();
    rmdir(folder_.c_str());
  }
  void Store(const std::string& id, const std::string& data) {
    ASSERT_TRUE(cache_.LockResource(id));
    std::unique_ptr<StreamInterface> stream(cache_.WriteResource(id, 0));
    ASSERT_TRUE(stream);
    ASSERT_EQ(SR_SUCCESS, WriteAll(stream.get(), data.data(), data.size(), nullptr, nullptr));
    stream.reset();
    ASSERT_TRUE(cache_.UnlockResource(id));
  }

  TestCache cache_;
  std::string folder_;
};

TEST_F(DiskCacheTest, FileNamesEscapeWhatAPathCannotHold) {
  ASSERT_TRUE(cache_.Initialize(folder_, 1000));
  EXPECT_EQ(folder_ + "/a.0", cache_.IdToFilename("a", 0));
  EXPECT_EQ(folder_ + "/a.b.0", cache_.IdToFilename("a.b", 0));
  EXPECT_EQ(folder_ + "/%25.0", cache_.IdToFilename("%", 0));
  EXPECT_EQ(folder_ + "/GET_http%3a%2f%2fhost%2fa%3fb.1",
            cache_.IdToFilename("GET_http://host/a?b", 1));
  std::string id;
  size_t index = 9;
  ASSERT_TRUE(cache_.FilenameToId(cache_.IdToFilename("GET_http://host/a?b", 1), &id, &index));
  EXPECT_EQ("GET_http://host/a?b", id);
  EXPECT_EQ(1u, index);
  EXPECT_FALSE(cache_.FilenameToId("noextension", &id, &index));
}

TEST_F(DiskCacheTest, ReadersAndWritersExcludeEachOther) {
  ASSERT_TRUE(cache_.Initialize(folder_, 1000));
  Store("a", "hello");
  std::unique_ptr<StreamInterface> reader(cache_.ReadResource("a", 0));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(cache_.LockResource("a"));
  reader.reset();
  ASSERT_TRUE(cache_.LockResource("a"));
  std::unique_ptr<StreamInterface> writer(cache_.WriteResource("a", 0));
  EXPECT_EQ(0u, cache_.total_size());  // The old file no longer counts.
  ASSERT_TRUE(cache_.UnlockResource("a"));
  EXPECT_EQ(nullptr, cache_.ReadResource("a", 0));  // Still being written.
  writer.reset();
  reader.reset(cache_.ReadResource("a", 0));
  EXPECT_TRUE(reader);
  EXPECT_FALSE(cache_.DeleteResource("a"));
  reader.reset();
  EXPECT_TRUE(cache_.DeleteResource("a"));
  EXPECT_TRUE(cache_.DeleteResource("unknown"));
}

TEST_F(DiskCacheTest, EvictionTakesTheOldestUnlockedEntriesAndPassesLockedOnes) {
  ASSERT_TRUE(cache_.Initialize(folder_, 30));
  Store("a", std::string(10, 'a'));
  Store("b", std::string(10, 'b'));
  Store("c", std::string(10, 'c'));
  cache_.SetAge("a", 100);  // Oldest, but locked below.
  cache_.SetAge("b", 300);
  cache_.SetAge("c", 200);
  ASSERT_TRUE(cache_.LockResource("a"));
  // 40 bytes: one entry must go. "a" is locked, so the oldest of the rest.
  Store("d", std::string(10, 'd'));
  EXPECT_TRUE(cache_.HasResource("a"));
  EXPECT_TRUE(cache_.HasResource("b"));
  EXPECT_FALSE(cache_.HasResource("c"));
  EXPECT_TRUE(cache_.HasResource("d"));
  EXPECT_EQ(30u, cache_.total_size());
  cache_.UnlockResource("a");
}

// Which entry eviction takes: the oldest that nobody holds and that can be
// removed, wherever it sorts among the ids. Picking the oldest of all and
// then finding it held, or giving up at a file that cannot be removed, would
// leave the cache over its limit or forget a file that is still there.
TEST_F(DiskCacheTest, EvictionTable) {
  struct Entry {
    const char* id;
    int64_t age;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;  // 10 bytes each.
    const char* locked;          // Held by a writer while the new entry is stored.
    const char* reading;         // Held by a reader while the new entry is stored.
    const char* undeletable;
    size_t new_size;
    std::vector<std::string> kept;
  } cases[] = {
      {"oldest_locked_sorts_after_the_first_evictable", {{"a", 300}, {"b", 200}, {"z", 100}}, "z",
       "", "", 10, {"a", "new", "z"}},
      {"oldest_is_being_read_and_sorts_last", {{"a", 300}, {"b", 200}, {"z", 100}}, "", "z", "",
       10, {"a", "new", "z"}},
      {"oldest_cannot_be_deleted", {{"a", 100}, {"b", 200}, {"c", 300}}, "", "", "a", 10,
       {"a", "c", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/tovo-diskcache-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    TestCache cache;
    ASSERT_TRUE(cache.Initialize(tmpl, 30));
    auto store = [&](const std::string& id, size_t size) {
      ASSERT_TRUE(cache.LockResource(id));
      std::unique_ptr<StreamInterface> stream(cache.WriteResource(id, 0));
      ASSERT_TRUE(stream);
      std::string data(size, 'x');
      ASSERT_EQ(SR_SUCCESS, WriteAll(stream.get(), data.data(), data.size(), nullptr, nullptr));
      stream.reset();
      ASSERT_TRUE(cache.UnlockResource(id));
    };
    for (const Entry& e : c.entries) {
      store(e.id, 10);
      cache.SetAge(e.id, e.age);
    }
    if (*c.locked) {
      ASSERT_TRUE(cache.LockResource(c.locked));
    }
    std::unique_ptr<StreamInterface> reader;
    if (*c.reading) reader.reset(cache.ReadResource(c.reading, 0));
    cache.undeletable_id = c.undeletable;
    store("new", c.new_size);
    std::vector<std::string> kept;
    for (const char* id : {"a", "b", "c", "m", "new", "q", "z"}) {
      if (cache.HasResource(id)) kept.push_back(id);
    }
    EXPECT_EQ(c.kept, kept);
    EXPECT_LE(cache.total_size(), 30u);
    reader.reset();
    if (*c.locked) cache.UnlockResource(c.locked);
    cache.undeletable_id.clear();
    cache.Purge();
    rmdir(tmpl);
  }
}

TEST_F(DiskCacheTest, FilesThatCouldNotBeRemovedStillCount) {
  ASSERT_TRUE(cache_.Initialize(folder_, 1000));
  Store("a", std::string(10, 'a'));
  cache_.fail_delete = true;
  EXPECT_FALSE(cache_.DeleteResource("a"));
  EXPECT_EQ(10u, cache_.total_size());
  cache_.fail_delete = false;
  EXPECT_TRUE(cache_.DeleteResource("a"));
  EXPECT_EQ(0u, cache_.total_size());
}

// Files the cache did not write are not taken for entries: they do not
// count, and neither eviction nor a purge removes them.
TEST_F(DiskCacheTest, FilesNotNamedByTheCacheAreLeftAlone) {
  const char* const kForeign[] = {
      "bad%zz.0",    // not a hexadecimal escape
      "upper%2F.0",  // the cache writes lower-case escapes
      "colon:raw.0", // a character the cache escapes
      "cut%2.0",     // an escape cut short
      "lead.01",     // a leading zero in the index
      "back\\slash.0", // a backslash, which the cache escapes
  };
  for (const char* name : kForeign) {
    std::string id;
    size_t index = 0;
    EXPECT_FALSE(cache_.FilenameToId(name, &id, &index)) << name;
    FILE* f = fopen((folder_ + "/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("foreign", f);
    fclose(f);
  }
  ASSERT_TRUE(cache_.Initialize(folder_, 1000));
  EXPECT_EQ(0u, cache_.total_size());
  Store("GET_http://h/x", "body");
  EXPECT_EQ(4u, cache_.total_size());
  EXPECT_TRUE(cache_.Purge());
  for (const char* name : kForeign) {
    std::string path = folder_ + "/" + name;
    EXPECT_EQ(0, access(path.c_str(), F_OK)) << name;
    unlink(path.c_str());
  }
}

TEST_F(DiskCacheTest, EntriesOnDiskAreFoundAgain) {
  ASSERT_TRUE(cache_.Initialize(folder_, 1000));
  Store("GET_http://h/x", "body");
  TestCache again;
  ASSERT_TRUE(again.Initialize(folder_, 1000));
  EXPECT_TRUE(again.HasResource("GET_http://h/x"));
  EXPECT_EQ(4u, again.total_size());
  EXPECT_FALSE(again.Initialize(folder_, 1000));  // Once only.
}

}  // namespace
}  // namespace netbase
