// Keeps resources as files in one folder under a size limit. A resource is
// named by a string id and consists of numbered streams, each one file
// "<escaped id>.<index>". Writers lock a resource; readers open only
// unlocked ones; every stream is handed out inside a DiskCacheAdapter whose
// destruction reports the file's final size. When the total passes the
// limit, the least recently unlocked resources that nobody holds go first.
//
// No locks: all calls, adapter destruction included, come from the thread
// that owns the cache (the HTTP client's thread).
#ifndef NET_BASE_DISKCACHE_H_
#define NET_BASE_DISKCACHE_H_

#include <cstdint>
#include <map>
#include <string>

#include "net/base/stream.h"

namespace netbase {

class DiskCache;

// A cache stream; reports its file's size to the cache when destroyed.
class DiskCacheAdapter : public StreamAdapterInterface {
 public:
  DiskCacheAdapter(DiskCache* cache, const std::string& id, size_t index,
                   StreamInterface* stream);
  ~DiskCacheAdapter() override;

 private:
  DiskCache* cache_;  // Not owned.
  std::string id_;
  size_t index_;
};

class DiskCache {
 public:
  DiskCache();
  virtual ~DiskCache();

  bool Initialize(const std::string& folder, size_t size);
  bool Purge();

  bool LockResource(const std::string& id);
  StreamInterface* WriteResource(const std::string& id, size_t index);
  bool UnlockResource(const std::string& id);
  StreamInterface* ReadResource(const std::string& id, size_t index);

  bool HasResource(const std::string& id) const;
  bool HasResourceStream(const std::string& id, size_t index) const;
  bool DeleteResource(const std::string& id);

  size_t total_size() const { return total_size_; }

 protected:
  virtual bool InitializeEntries() = 0;
  virtual bool PurgeFiles() = 0;
  virtual bool FileExists(const std::string& filename) const = 0;
  virtual bool DeleteFile(const std::string& filename) const = 0;

  enum LockState { LS_UNLOCKED, LS_LOCKED, LS_UNLOCKING };
  struct Entry {
    LockState lock_state = LS_UNLOCKED;
    size_t accessors = 0;
    size_t size = 0;
    size_t streams = 0;
    int64_t last_modified = 0;
    bool undeletable = false;  // Its files could not all be removed.
  };
  friend class DiskCacheAdapter;

  void ReleaseResource(const std::string& id, size_t index);

  bool CheckLimit();

  std::string IdToFilename(const std::string& id, size_t index) const;
  bool FilenameToId(const std::string& filename, std::string* id, size_t* index) const;

  const Entry* GetEntry(const std::string& id) const {
    return const_cast<DiskCache*>(this)->GetOrCreateEntry(id, false);
  }
  Entry* GetOrCreateEntry(const std::string& id, bool create);

  std::string folder_;
  size_t max_cache_;
  size_t total_size_;
  typedef std::map<std::string, Entry> EntryMap;
  EntryMap map_;
  size_t total_accessors_;
};

// The cache over the process's file system.
class FileDiskCache : public DiskCache {
 protected:
  bool InitializeEntries() override;
  bool PurgeFiles() override;
  bool FileExists(const std::string& filename) const override;
  bool DeleteFile(const std::string& filename) const override;
};

}  // namespace netbase

#endif  // NET_BASE_DISKCACHE_H_
